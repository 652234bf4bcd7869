/*
 * Keeps a device combo box in step with the capture devices. Each item's data holds its device
 * number, and devices not yet listed are appended. Rows whose device is no longer an enabled input
 * are disabled. Signals stay blocked throughout and the selection is kept.
 */
#include "settings/input_device_list.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <vector>

#include "recording/audio_library.h"

void FollowCaptureDevices(QComboBox& cmbInput) {
  std::vector<BASS_WASAPI_DEVICEINFO> devices;
  BASS_WASAPI_DEVICEINFO info;
  // Device numbers run from 0 up to the first one GetDeviceInfo rejects.
  for (std::uint32_t i = 0; BASS_WASAPI_GetDeviceInfo(i, &info); ++i) devices.push_back(info);
  auto usable = [&](int n) {
    return n >= 0 && static_cast<std::size_t>(n) < devices.size() &&
           (devices[static_cast<std::size_t>(n)].flags & BASS_DEVICE_INPUT) &&
           (devices[static_cast<std::size_t>(n)].flags & BASS_DEVICE_ENABLED);
  };
  auto* model = qobject_cast<QStandardItemModel*>(cmbInput.model());
  // Adding to an empty list would select the new item: what shows stays as it was.
  const QSignalBlocker quiet(cmbInput);
  const int shown = cmbInput.currentIndex();
  std::vector<bool> listed(devices.size(), false);
  for (int row = 0; row < cmbInput.count(); ++row) {
    const int n = cmbInput.itemData(row).toInt();
    if (n >= 0 && static_cast<std::size_t>(n) < listed.size()) listed[static_cast<std::size_t>(n)] = true;
    // Greying a row needs a QStandardItemModel; with any other model, rows keep their state.
    if (model && model->item(row) && model->item(row)->isEnabled() != usable(n)) model->item(row)->setEnabled(usable(n));
  }
  bool added = false;
  for (std::size_t n = 0; n < devices.size(); ++n) {
    if (listed[n] || !usable(static_cast<int>(n))) continue;
    cmbInput.addItem(QString::fromStdString(devices[n].name), static_cast<int>(n));
    added = true;
  }
  // Restores the row shown before; a value of -1 keeps the selection empty.
  if (added) cmbInput.setCurrentIndex(shown);
}
