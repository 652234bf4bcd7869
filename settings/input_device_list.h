#pragma once
// The capture-device list of the settings tab follows the devices as they
// come and go: a device that appears is added at the end (so the stored
// index of a device keeps naming it), one that goes away stays in its place
// but is greyed out and cannot be picked until it is back. Window thread.
class QComboBox;

void FollowCaptureDevices(QComboBox& cmbInput);
