// The generator's application object and its start-up.
#pragma once

#include "platform/dialogs/win_app.h"
#include "tanrik/core/nibble_source.h"

class CTanrikApp : public CWinApp {
 public:
  CTanrikApp();
  // Builds the dialog, starts the generator thread, runs the dialog and ends the program.
  BOOL InitInstance() override;

  // The tick counter behind the press timing; empty means the system's monotonic clock. Set
  // before start-up (tests script the readings); read by the generator thread when it starts.
  tanrik::NibbleSource::TickCounter m_tickCounter;
};

extern CTanrikApp theApp;
