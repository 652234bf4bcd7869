// While a recording runs the machine is kept awake: through the desktop
// portal where one answers, else through logind, and released at every end
// of the recording. The services are stand-ins on a private bus; the calls
// are real D-Bus calls.
#include "dbus_fakes.h"
#include "program_fixture.h"
#include "util/sleep_inhibitor.h"

using namespace program_test;

namespace {

class SleepInhibition : public ProgramFixture {
 protected:
  test::PrivateBus bus;
  std::unique_ptr<test::FakeSleepServices> services;

  // Start-up, with the program's requests going to the private bus where
  // the services offered stand.
  void LaunchWith(bool portal, bool logind) {
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    services.reset();  // its names go before the new one takes them
    services = std::make_unique<test::FakeSleepServices>(bus.Connect("services"), portal, logind);
    Launch();
    const QDBusConnection program = bus.Connect("program");
    State().sleepInhibitor->UseBuses(program, program);
  }

  SleepInhibitor& inhibitor() { return *State().sleepInhibitor; }

  // Waits until no answer is on its way and the services have seen the end.
  bool Settled() {
    return test::WaitUntil([&] { return !inhibitor().Pending(); }, 5000);
  }
  bool HeldNowhere() {
    return test::WaitUntil([&] { return services->portalHeld() == 0 && services->logindHeld() == 0; }, 5000) &&
           inhibitor().Holding() == SleepInhibitor::Holder::kNone;
  }

  void TearDown() override {
    ProgramFixture::TearDown();
    services.reset();
  }
};

}  // namespace

TEST_F(SleepInhibition, ThePortalIsAskedFirstAndReleasedAtTheStop) {
  LaunchWith(true, true);
  EXPECT_TRUE(services->portalInhibits().empty()) << "nothing is asked before a recording";
  PressRecord();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(inhibitor().Holding(), SleepInhibitor::Holder::kPortal);
  ASSERT_EQ(services->portalInhibits().size(), 1u);
  EXPECT_EQ(services->portalInhibits()[0].flags, 4u | 8u) << "suspend and idle";
  EXPECT_EQ(services->portalInhibits()[0].reason, "正在录音");
  EXPECT_EQ(services->portalHeld(), 1u);
  EXPECT_TRUE(services->logindInhibits().empty()) << "logind is only the fallback";

  PushTone(mic, kMicPeriod);
  PressRecord();
  EXPECT_TRUE(HeldNowhere());
  EXPECT_EQ(services->portalCloses(), 1);
  EXPECT_EQ(WavFiles(Storage()).size(), 1u);

  // The next recording asks again; a pause lets the machine sleep, and the
  // recording going on asks once more.
  PressRecord();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(services->portalHeld(), 1u);
  w().按钮5->click();
  EXPECT_TRUE(HeldNowhere()) << "paused";
  w().按钮5->click();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(services->portalHeld(), 1u) << "going on";
  PressRecord();
  EXPECT_TRUE(HeldNowhere());
}

// Every end of a recording releases, also one that comes before the service
// has answered.
TEST_F(SleepInhibition, EveryEndOfARecordingReleases) {
  const struct {
    const char* name;
    bool portal;
    bool logind;
  } services_offered[] = {{"portal", true, false}, {"logind alone", false, true}};
  for (const auto& offered : services_offered) {
    SCOPED_TRACE(offered.name);
    FreshRun(offered.name);
    LaunchWith(offered.portal, offered.logind);
    const auto held = [&] { return services->portalHeld() + services->logindHeld(); };

    {
      SCOPED_TRACE("stop pressed");
      PressRecord();
      ASSERT_TRUE(Settled());
      EXPECT_EQ(held(), 1u);
      EXPECT_EQ(inhibitor().Holding(),
                offered.portal ? SleepInhibitor::Holder::kPortal : SleepInhibitor::Holder::kLogind);
      PushTone(mic, kMicPeriod);
      PressRecord();
      EXPECT_TRUE(HeldNowhere());
    }
    if (!offered.portal) {
      ASSERT_EQ(services->logindInhibits().size(), 1u);
      EXPECT_EQ(services->logindInhibits()[0].what, "sleep:idle");
      EXPECT_EQ(services->logindInhibits()[0].mode, "block");
      EXPECT_EQ(services->logindInhibits()[0].why, "正在录音");
    }
    {
      SCOPED_TRACE("the recording stops itself (no memory left)");
      State().RecordBuffer.SetLimitForTesting(44 + 1000);  // less than one block: refused
      PressRecord();
      ASSERT_TRUE(Settled());
      EXPECT_EQ(held(), 1u);
      vb->Push(mic, kMicPeriod);
      vb->WaitDelivered(mic);
      ASSERT_TRUE(test::WaitUntil([] { return State().RecordMixer == 0; }, 5000));
      EXPECT_TRUE(HeldNowhere());
      State().RecordBuffer.SetLimitForTesting(kMaxImageBytes);
    }
    {
      SCOPED_TRACE("the device cannot start");
      vb->SetFailures(mic, false, true);
      test::MessageBoxAnswerer answerer;
      PressRecord();
      EXPECT_EQ(answerer.seen().size(), 1u);
      ASSERT_TRUE(Settled());
      EXPECT_TRUE(HeldNowhere());
      vb->SetFailures(mic, false, false);
    }
    {
      SCOPED_TRACE("stop pressed before the service answered");
      services->HoldBackAnswers(true);
      PressRecord();
      PushTone(mic, kMicPeriod);
      PressRecord();
      services->HoldBackAnswers(false);
      services->AnswerHeldBack();
      ASSERT_TRUE(Settled());
      EXPECT_TRUE(HeldNowhere()) << "granted after the stop: withdrawn at once";
      if (offered.portal) {
        EXPECT_EQ(services->portalCloses(), 3);
      }
    }
    TearDown();
  }
}

// Where neither service answers nothing is shown and the recording goes on.
TEST_F(SleepInhibition, WithoutAnyServiceTheRecordingIsUnaffected) {
  LaunchWith(false, false);
  test::MessageBoxAnswerer answerer;
  PressRecord();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(inhibitor().Holding(), SleepInhibitor::Holder::kNone);
  PushTone(mic, 5 * kMicPeriod);
  PressRecord();
  EXPECT_TRUE(answerer.seen().empty());
  const auto files = WavFiles(Storage());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NEAR(static_cast<double>(Frames(test::ReadAll(files[0]))), 5 * kMicPeriod * 22050.0 / kMicRate,
              kConversionSlack);
}
