// The program's dialogue around the update: two confirmations, the update, the MIDI teardown and
// the outcome.
#include <string>

#include "app/main.h"
#include "host/ui.h"
#include "midi/macmidi.h"
#include "tests/app/scenario.h"

namespace {

using host::AlertButtons;
using host::AlertKind;

// The alert texts as the program passes them, carriage returns included. The tests compare them
// byte for byte.
constexpr char kFirstText[] =
    "\rWe recommend that you close all Audio and MIDI applications before proceeding.\r\n"
    "Press OK to continue.";
constexpr char kSecondText[] =
    "\rYou are about to update your KLT50 firmware.\r\nThis will take 3-5 minutes.\r\n"
    "Continue?";
constexpr char kSuccessText[] =
    "\rFirmware update completed successfully.\r\n"
    "Please REBOOT your KLT50 (Power Off then Power On)";
constexpr char kFailureText[] =
    "\rThere was an error during the firmware update.\r\n"
    "Please try re-installing the update, and contact your supplier in the event of further "
    "problems.";

class RunApplicationTest : public Scenario {
 protected:
  // Both settings files name fw.bin under the title "Studio Update". The closing alert carries
  // that headline, while the two confirmations keep "KLT50 Programmer".
  void ship_full_image() {
    write_settings("KLT50 Programmer.ini", "fw.bin", "Studio Update");
    write_settings("Studio Update.ini", "fw.bin", "Studio Update");
    write_file("fw.bin", scramble_at(plain_image(24832, 11), 0));
  }
};

// Answer 2 cancels the first confirmation, so no second alert appears and nothing is sent.
TEST_F(RunApplicationTest, CancelAtTheFirstAlertEndsAtOnce) {
  attach_device();
  ui_.answers = {2};

  EXPECT_FALSE(RunApplication());

  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].headline, "KLT50 Programmer");
  EXPECT_EQ(ui_.alerts[0].explanation, kFirstText);
  EXPECT_EQ(ui_.alerts[0].kind, AlertKind::kNote);
  EXPECT_EQ(ui_.alerts[0].buttons, AlertButtons::kOkCancel);
  EXPECT_TRUE(midi_->sent().empty());
  EXPECT_EQ(midi_->open_clients(), 1) << "no Stop call is made";
}

TEST_F(RunApplicationTest, NoAtTheSecondAlertRunsNoUpdate) {
  attach_device();
  ui_.answers = {1, 2};

  EXPECT_FALSE(RunApplication());

  ASSERT_EQ(ui_.alerts.size(), 2u);
  EXPECT_EQ(ui_.alerts[1].headline, "KLT50 Programmer");
  EXPECT_EQ(ui_.alerts[1].explanation, kSecondText);
  EXPECT_EQ(ui_.alerts[1].buttons, AlertButtons::kYesNo);
  EXPECT_EQ(ui_.alerts[1].kind, AlertKind::kNote);
  EXPECT_TRUE(midi_->sent().empty());
}

// An answer of 0 is taken as a cancel, which ends the run after the first alert.
TEST_F(RunApplicationTest, NoAnswerAtAllIsReadAsCancel) {
  attach_device();
  ui_.answers = {0};  // end of input on a terminal
  EXPECT_FALSE(RunApplication());
  EXPECT_EQ(ui_.alerts.size(), 1u);
  EXPECT_TRUE(midi_->sent().empty());
}

TEST_F(RunApplicationTest, FailureTearsTheMidiSideDownBeforeTheFailureAlert) {
  // No device: discovery shows its own alert, then the update fails.
  ship_full_image();
  // Stays -1 unless the failure alert is shown. The callback records the MIDI counts at that
  // moment, so the test checks that teardown came before the alert, not just the final state.
  int open_ports_at_failure_alert = -1;
  int open_clients_at_failure_alert = -1;
  ui_.on_alert = [&](const host::ScriptedUi::AlertRecord& alert) {
    if (alert.explanation == kFailureText) {
      open_ports_at_failure_alert = midi_->open_ports();
      open_clients_at_failure_alert = midi_->open_clients();
    }
  };

  EXPECT_FALSE(RunApplication());

  // The two confirmations, discovery's note, then the failure.
  ASSERT_EQ(ui_.alerts.size(), 4u);
  EXPECT_EQ(ui_.alerts[2].kind, AlertKind::kNote);  // no KLT50 found
  const auto& failure = ui_.alerts[3];
  EXPECT_EQ(failure.explanation, kFailureText);
  EXPECT_EQ(failure.kind, AlertKind::kCaution);
  EXPECT_EQ(failure.buttons, AlertButtons::kOk);
  EXPECT_EQ(open_ports_at_failure_alert, 0);
  EXPECT_EQ(open_clients_at_failure_alert, 0);
}

TEST_F(RunApplicationTest, FailedUpdateOnTheDeviceShowsTheFailureUnderTheConfiguredTitle) {
  klt50::DeviceOptions options;
  options.silent[6] = -1;  // the bootloader never answers
  attach_device(options);
  ship_full_image();
  bool torn_down = false;
  ui_.on_alert = [&](const host::ScriptedUi::AlertRecord& alert) {
    if (alert.explanation == kFailureText) {
      // True only if ports, connections and clients were all closed when the failure alert
      // appeared.
      torn_down =
          midi_->open_ports() == 0 && midi_->connections() == 0 && midi_->open_clients() == 0;
    }
  };

  EXPECT_FALSE(RunApplication());

  ASSERT_EQ(ui_.alerts.size(), 3u);
  EXPECT_EQ(ui_.alerts[2].explanation, kFailureText);
  EXPECT_EQ(ui_.alerts[2].headline, "Studio Update");
  EXPECT_TRUE(torn_down);
}

TEST_F(RunApplicationTest, SuccessEndsWithANoteAndOnlyAnOkButton) {
  attach_device();
  ship_full_image();

  EXPECT_TRUE(RunApplication());

  ASSERT_EQ(ui_.alerts.size(), 3u);
  EXPECT_EQ(ui_.alerts[0].headline, "KLT50 Programmer");
  EXPECT_EQ(ui_.alerts[1].headline, "KLT50 Programmer");
  const auto& success = ui_.alerts[2];
  EXPECT_EQ(success.headline, "Studio Update");
  EXPECT_EQ(success.explanation, kSuccessText);
  EXPECT_EQ(success.kind, AlertKind::kNote);
  EXPECT_EQ(success.buttons, AlertButtons::kOk);
  // The device's checksum must match, and nothing may stay open after success.
  EXPECT_TRUE(device().checksum_matches());
  EXPECT_EQ(midi_->open_ports(), 0);
  EXPECT_EQ(midi_->open_clients(), 0);
}

TEST_F(RunApplicationTest, NoClientMeansNoAlertAtAll) {
  // With no MIDI client, even the first confirmation is never shown.
  midi_->set_client_creation_fails(true);
  EXPECT_FALSE(RunApplication());
  EXPECT_TRUE(ui_.alerts.empty());
}

}  // namespace
