/*
 * Implements ResetProcessState as one fixed run of reset, clear and setter calls, most of them
 * handing a hook or value nullptr, an empty string or zero; no call's result is checked, so a step
 * that fails goes unreported.
 */
#include "support/process_reset.h"

#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "core/thread_flag.h"
#include "device/device_context.h"
#include "device/port_claim.h"
#include "device/session.h"
#include "diag/trace_observer.h"
#include "flows/programmer.h"
#include "flows/selection_view.h"
#include "protocol/proxy_connection.h"
#include "settings/ic_catalogue.h"
#include "usb/device_tree.h"

namespace test_support {

void ResetProcessState() {
  flows::ResetProgrammer();
  flows::SetCurrentSelectionView(nullptr);
  flows::ResetFrontEndPort();
  device::DeleteSession();
  protocol::Proxy().SetCommandMutex(nullptr);
  protocol::Proxy().Close();
  usb::SetBackend(nullptr, nullptr);
  device::ResetEnumerationState();
  device::SetPortClaimFolder("");
  settings::ResetCatalogueState();
  core::SetWindowSink(nullptr);
  core::SetStopRequestSource(nullptr);
  // The returned notice is thrown away; the call is made only to take whatever notice is pending.
  core::TakeDeviceNotice();
  core::ResetGlobals();
  core::SetLastErrorCode(0);
  diag::SetTraceObserver(nullptr);
}

}  // namespace test_support
