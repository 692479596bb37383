// Process-wide registration of the window's selection view and port record.
#include "flows/selection_view.h"

#include <atomic>

namespace flows {

namespace {
std::atomic<SelectionView*> g_view{nullptr};
RecordedPort g_port;
}  // namespace

SelectionView* CurrentSelectionView() { return g_view.load(); }
void SetCurrentSelectionView(SelectionView* view) { g_view.store(view); }

RecordedPort& FrontEndPort() { return g_port; }
void ResetFrontEndPort() { g_port = RecordedPort{}; }

}  // namespace flows
