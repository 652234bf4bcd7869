// The program with its live input meter switched off, for bench/compare.sh:
// nothing is measured on the capture thread and the meter's repaint timer
// never runs. Everything else is the program as built in app/main.cpp.
#include "app/startup.h"
#include "recording/input_peak.h"

int main(int argc, char** argv) {
  SetInputMeterEnabled(false);
  return RunProgram(argc, argv);
}
