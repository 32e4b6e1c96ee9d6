// Installs a scripted user interface and a virtual clock for one test.
#pragma once

#include <gtest/gtest.h>

#include "host/clock/virtual_clock.h"
#include "host/host.h"
#include "host/ui/scripted_ui.h"

class ScriptedUiTest : public ::testing::Test {
 protected:
  host::VirtualClock clock_;
  host::ScriptedUi ui_;
  host::Installed installed_{&clock_, &ui_, nullptr};
};
