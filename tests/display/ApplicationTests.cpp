#include "platform/display/Application.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include "platform/dispatch/MainQueue.h"
#include "tests/display/DisplayTestHelpers.h"

namespace {

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

constexpr int kLostStatus = 3;
constexpr int kGuardMilliseconds = 5000;

// Qt's X platform reports a broken connection from inside the event loop and exits right after:
// the program's handler hears of it first, once, and only while the loop runs. Other warnings,
// and reports outside the loop, reach nobody.
TEST(ApplicationTest, ALostDisplayReportedInsideTheEventLoopReachesTheHandlerOnce) {
  dispatch::main().useRealClock();
  display::Application& application = *display::Application::instance();
  int lost = 0;
  application.setDisplayLostHandler([&] {
    ++lost;
    application.quit(kLostStatus);
  });
  qWarning("The X11 connection broke (error 1). Did the X11 server die?");
  EXPECT_EQ(lost, 0) << "outside the event loop";

  dispatch::main().async([] {
    qWarning("QXcbConnection: XCB error: 3 (BadWindow), sequence: 1, resource id: 2, major code: 4");
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    qWarning("The X11 connection broke: I/O error (code 1)");
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] { application.quit(-1); });
  guard.start(kGuardMilliseconds);
  EXPECT_EQ(application.exec(), kLostStatus);
  EXPECT_EQ(lost, 1);
  application.setDisplayLostHandler({});
}

}  // namespace
