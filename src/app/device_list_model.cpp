// The device list behind the window's drop-down list.
#include "app/device_list_model.h"

#include <algorithm>

namespace app {

CDeviceListModel::CDeviceListModel(std::function<void()> changed, std::function<void()> ready)
    : changed_(std::move(changed)), ready_(std::move(ready)) {}

// Entries, port paths and selection are cleared together, so ports_ stays index-aligned with
// items_. The changed callback runs after the lock is released, so a handler that reads back
// through Items() or Selected() does not block on the non-recursive mutex.
void CDeviceListModel::ListReset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    ports_.clear();
    selected_ = -1;
  }
  if (changed_) changed_();
}

void CDeviceListModel::ListInsert(int position, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The position is clamped into 0..size: with three entries, -2 inserts at 0 and 9 appends at
    // 3. The matching empty port path keeps ports_ the same length as items_.
    const size_t at = std::min(static_cast<size_t>(std::max(position, 0)), items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), text);
    ports_.insert(ports_.begin() + static_cast<std::ptrdiff_t>(at), std::string());
  }
  if (changed_) changed_();
}

void CDeviceListModel::ListSetPortPath(int position, const std::string& portPath) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A position outside the list is ignored and sends no changed notice.
    if (position < 0 || position >= static_cast<int>(ports_.size())) return;
    ports_[static_cast<size_t>(position)] = portPath;
  }
  if (changed_) changed_();
}

void CDeviceListModel::ListSelect(int position) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any position outside the entries clears the selection to -1 instead of failing.
    selected_ = position >= 0 && position < static_cast<int>(items_.size()) ? position : -1;
  }
  if (changed_) changed_();
}

int CDeviceListModel::ListCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(items_.size());
}

std::string CDeviceListModel::ListSelectedText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_ >= 0 ? items_[static_cast<size_t>(selected_)] : std::string();
}

// Only stores the text; unlike the other setters it sends no changed notice.
void CDeviceListModel::SetChosenDeviceText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  chosen_ = text;
}

void CDeviceListModel::SetSerialNumberText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serial_ = text;
  }
  if (changed_) changed_();
}

void CDeviceListModel::ResetDeviceReady() { deviceReady_.Reset(); }

// The ready callback runs after Set, so a handler already finds the event signalled.
void CDeviceListModel::SetDeviceReady() {
  deviceReady_.Set();
  if (ready_) ready_();
}

// Returns copies, so the window can use them after the lock is dropped while the worker goes on
// changing the lists.
std::vector<std::string> CDeviceListModel::Items() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

std::vector<std::string> CDeviceListModel::PortPaths() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_;
}

int CDeviceListModel::Selected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

std::string CDeviceListModel::ChosenText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return chosen_;
}

std::string CDeviceListModel::SerialText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return serial_;
}

// Uses the same range rule as ListSelect and also makes the picked entry the chosen text. It sends
// no changed notice, and an out-of-range position leaves chosen_ as it was.
void CDeviceListModel::SelectByOperator(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  selected_ = position >= 0 && position < static_cast<int>(items_.size()) ? position : -1;
  if (selected_ >= 0) chosen_ = items_[static_cast<size_t>(selected_)];
}

}  // namespace app
