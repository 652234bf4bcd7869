#pragma once
// What each control of the form does: ties the window's signals to the
// handlers of the recording, list, settings, playback and tray parts, so that
// the window itself is only the form.
class MainWindow;

// Window thread, once, while the window is built.
void BindFormHandlers(MainWindow& window);

// Shows the window again (also when it was hidden to the tray), restores it
// from minimized, and asks the window manager to put it in front.
void BringWindowToFront(MainWindow& window);
