/*
 * Exercises the helpdesk screens from end to end: ticket list, user form, composer and
 * conversation run in a host window and talk to an HTTP server on loopback. A base fixture owns
 * server and window; two derived fixtures add what the composer and the conversation need. A test
 * that loads sets its routes first, shows the screen, paints the refresh header where that starts
 * the load, and runs the main queue until a result appears. Most waits look for an effect in the
 * app, because the request count rises before the reply has been handled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "components/support/FDConversationViewController.h"
#include "components/support/FDLocalTickets.h"
#include "components/support/FDTickerCreatorViewController.h"
#include "components/support/FDTicketListViewController.h"
#include "components/support/FDTicketTableViewCell.h"
#include "components/support/FDUserInfoViewController.h"
#include "components/support/FDUtil.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/KeyboardCommands.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/ScrollViewRefresh.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Toast.h"
#include "tests/components/KeloScreenHost.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FixtureRequest;
using testsupport::FixtureResponse;

// The helpdesk on loopback, a saved user, and a window for the screens.
class SupportScreensTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The server is a member and therefore already built here, so its address can be put into the
    // configuration before any screen reads it.
    foundation::ServiceConfiguration::shared().setOverrideForTesting({
        {"helpdesk.baseURL", helpdesk_.url("")},
        {"helpdesk.apiKey", "Qm1Uk3Gr3Mh3Vn5Bw2Wo"},
        {"helpdesk.errorReportURL", helpdesk_.url("/api/errorreport")},
    });
  }
  void TearDown() override {
    // The screens close while the override still stands; clearing it first would leave a live
    // screen without the loopback addresses.
    host_.close();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    AppTest::TearDown();
  }

  // The flag says whether the saved user already has a ticket. The composer turns it to true after
  // a successful send, so its tests start from false.
  static void saveUser(bool valid) {
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set(FDUtil::userNameKey, "Ann");
    defaults.set(FDUtil::userEmailKey, "ann@example.org");
    defaults.set(FDUtil::userValidKey, valid);
  }

  // The pull-to-refresh header starts its load when it is painted; tests paint it here.
  static void paintHeader(ui::TableView& table) {
    for (const auto& subview : table.subviews()) {
      if (auto header = std::dynamic_pointer_cast<ui::RefreshHeaderView>(subview)) header->draw(header->bounds());
    }
  }

  // Runs the main queue until `done` holds (bounded in real time), then lays the window out.
  void settleUntil(const std::function<bool()>& done) {
    // A wait that runs out is recorded as a failure but does not stop the test, so the checks
    // after it still run. The layout afterwards brings the visible cells up to date with the new
    // data.
    EXPECT_TRUE(dispatch::main().runUntil(done));
    host_.settle();
  }

  testsupport::HttpFixtureServer helpdesk_;
  // Declared after the server, so it is destroyed before it.
  KeloScreenHost host_;
};

// --- FDUtil ---

TEST(FDUtilTest, EmailCheck) {
  // A space before the @ is accepted, while a one-letter ending, a domain without a dot and an
  // underscore in the domain are not. The case with a trailing newline shows that the whole text
  // has to match, not just its first line.
  const std::pair<const char*, bool> cases[] = {
      {"ann@example.org", true}, {"a b@example.org", true},    {"ann@mail.example-site.de", true},
      {"ann@example.o", false},  {"ann@example", false},       {"ann@ex_ample.org", false},
      {"@example.org", false},   {"ann@example.org\n", false}, {"ann@sub.example.info", true},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FDUtil::isValidEmail(text), valid);
  }
}

TEST(FDUtilTest, TheUsersTextIsEscapedInsideTheStyledDiv) {
  // The ampersand typed by the user becomes &amp; once, and the entities made for the other
  // characters are not escaped a second time. The newline becomes a <br> tag, which must itself
  // stay unescaped.
  EXPECT_EQ(FDUtil::appendCSSStyle("a <b>&\"c\"\nd's"),
            "<div style=\"font-family:verdana, arial, sans-serif; font-size:14px;\">a &lt;b&gt;&amp;&quot;c&quot;<br>"
            "d&#39;s</div>");
  // A missing translation shows up as its key, and no key at all gives an empty text.
  EXPECT_EQ(FDUtil::localizedStringWithKey("no_such_key_anywhere"), "no_such_key_anywhere");
  EXPECT_EQ(FDUtil::localizedStringWithKey(std::nullopt), "");
  EXPECT_EQ(FDUtil::localizedStringWithKey("open"), "Open");
}

// --- The list ---

TEST_F(SupportScreensTest, WithoutAUserNothingIsFetchedAndTheUserInfoScreenComes) {
  auto list = FDTicketListViewController::fromNib();
  host_.show(list);
  // The form is not pushed at once: after 0.2 seconds the list is still alone on the stack, and
  // the form is there once the animations have settled.
  dispatch::main().advance(0.2);
  host_.settle();
  EXPECT_EQ(host_.navigation->viewControllers().size(), 1u);
  host_.settleAnimations();
  auto info = std::dynamic_pointer_cast<FDUserInfoViewController>(host_.navigation->topViewController());
  ASSERT_TRUE(info);
  auto name = info->nameTextField.lock();
  auto email = info->emailTextField.lock();
  EXPECT_EQ(info->nameLabel.lock()->text(), "Name");
  EXPECT_EQ(info->describeLabel.lock()->text().find("1. "), std::string::npos);

  // Both fields must be filled and the address must be well formed. The last step keeps the space
  // after the name, which is neither refused nor trimmed: it is saved as typed.
  const std::tuple<const char*, const char*, bool> steps[] = {{"", "ann@example.org", false},
                                                              {"Ann", "", false},
                                                              {"Ann", "ann@example", false},
                                                              {"Ann ", "ann@example.org", true}};
  // Typed as the user types: each field's change notification re-checks both.
  const auto typeInto = [](ui::TextField& field, const std::string& text) {
    field.setText("");
    field.becomeFirstResponder();
    // The extra x, typed and deleted again, makes a real change even when the wanted text is
    // empty, so the check runs in those steps too.
    field.insertText(text + "x");
    field.deleteBackward();
  };
  for (const auto& [typedName, typedEmail, enabled] : steps) {
    SCOPED_TRACE(std::string(typedName) + " / " + typedEmail);
    typeInto(*name, typedName);
    typeInto(*email, typedEmail);
    EXPECT_EQ(info->saveButton()->isEnabled(), enabled);
  }
  info->saveButton()->sendAction();
  host_.settleAnimations();
  EXPECT_EQ(FDUtil::savedUserName(), "Ann ");
  EXPECT_EQ(FDUtil::savedUserEmail(), "ann@example.org");
  EXPECT_EQ(host_.navigation->topViewController(), list);
  // A user without a ticket yet: still nothing is asked of the helpdesk.
  paintHeader(*list->tableView.lock());
  // There is no reply to wait for, so settling once is enough before checking that no request went
  // out.
  host_.settle();
  EXPECT_EQ(helpdesk_.requestCount(), 0u);
  EXPECT_TRUE(list->tableView.lock()->isHidden());
  EXPECT_FALSE(list->noContentLabel.lock()->isHidden());
}

TEST_F(SupportScreensTest, TheListShowsThisInstallationsTicketsAndKeepsThemWhenARefreshFails) {
  saveUser(true);
  // The helpdesk answers by email address and may list tickets made elsewhere. Only remembered
  // numbers are shown, so 99 in the reply below is dropped and three of the four rows remain.
  FDLocalTickets::remember(11);
  FDLocalTickets::remember(12);
  FDLocalTickets::remember(13);
  helpdesk_.route("GET", "/api/v2/tickets", FixtureResponse::text(200, R"([
      {"id": 11, "subject": "Cannot cast", "status": 2},
      {"id": 99, "subject": "Someone else's", "status": 2},
      {"id": 12, "subject": "", "status": 4},
      {"id": 13, "subject": "Old one"}])"));
  auto list = FDTicketListViewController::fromNib();
  host_.show(list);
  auto table = list->tableView.lock();
  paintHeader(*table);
  settleUntil([&] { return !list->ticketList().empty(); });
  EXPECT_EQ(helpdesk_.requests()[0].target, "/api/v2/tickets?email=ann%40example.org&updated_since=2018-08-17");
  ASSERT_EQ(list->ticketList().size(), 3u);
  EXPECT_FALSE(table->isHidden());
  EXPECT_TRUE(list->noContentLabel.lock()->isHidden());
  // An empty subject is shown as a single space, and a ticket without a status counts as closed.
  const std::pair<const char*, const char*> rows[] = {
      {"Cannot cast", "Open"}, {" ", "Resolved"}, {"Old one", "Closed"}};
  auto cells = table->visibleCells();
  ASSERT_EQ(cells.size(), 3u);
  for (std::size_t row = 0; row < cells.size(); ++row) {
    SCOPED_TRACE(row);
    auto cell = std::dynamic_pointer_cast<FDTicketTableViewCell>(cells[row]);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->fdTitleLabel.lock()->text(), rows[row].first);
    EXPECT_EQ(cell->fdDesLabel.lock()->text(), rows[row].second);
    EXPECT_TRUE(cell->statusImageView.lock()->image());
  }

  // The status is 200 but the body is an object instead of an array, so this covers a reply that
  // arrives and cannot be used. It must fail like a broken connection and leave the three tickets
  // in place.
  helpdesk_.route("GET", "/api/v2/tickets", FixtureResponse::text(200, R"({"not": "a list"})"));
  ui::headerBeginRefreshing(*table);
  paintHeader(*table);
  // The toast is the last sign of the failed load. Waiting for the second request alone could end
  // before its reply had been read.
  settleUntil([&] { return ui::Toast::toastForView(list->view()) != nullptr; });
  EXPECT_EQ(helpdesk_.requestCount(), 2u);
  EXPECT_EQ(list->ticketList().size(), 3u);
  auto toast = ui::Toast::toastForView(list->view());
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->messageLabel()->text(), FDUtil::localizedStringWithKey("failed_to_load_feedback"));

  // A tap opens the ticket's conversation.
  list->didSelectRow(*table, {0, 0});
  host_.settleAnimations();
  auto conversation = std::dynamic_pointer_cast<FDConversationViewController>(host_.navigation->topViewController());
  ASSERT_TRUE(conversation);
  // The number 11 from the reply is handed on as text, since the conversation builds its addresses
  // from it.
  EXPECT_EQ(conversation->ticketID, "11");
  EXPECT_EQ(conversation->title(), "Cannot cast");
}

// --- The composer ---

class ComposerTest : public SupportScreensTest, public FDTickerCreatorViewControllerDelegate {
 protected:
  void SetUp() override {
    SupportScreensTest::SetUp();
    // Setting an override replaces the earlier one, as the empty one in TearDown shows, so the
    // helpdesk entries are repeated next to those of the translator.
    foundation::ServiceConfiguration::shared().setOverrideForTesting({
        {"helpdesk.baseURL", helpdesk_.url("")},
        {"helpdesk.apiKey", "Qm1Uk3Gr3Mh3Vn5Bw2Wo"},
        {"helpdesk.errorReportURL", helpdesk_.url("/api/errorreport")},
        {"translator.baseURL", translator_.url("")},
        {"translator.subscriptionKey", "0123456789abcdef0123456789abcdef"},
    });
    saveUser(false);
    testsupport::writeFile(root_ / "bmalog.txt", "log line\n");
  }

  // Collects every report, so a test can wait for the first one and also see that there was no
  // second.
  void onTicketCreated(bool created) override { reports_.push_back(created); }

  // The composer pushed over a list root, as the list pushes it.
  std::shared_ptr<FDTickerCreatorViewController> open() {
    // The root below the composer makes going back visible: the stack shrinks from two controllers
    // to one.
    host_.show(ui::ViewController::make());
    auto composer = FDTickerCreatorViewController::fromNib();
    composer->logPath = (root_ / "bmalog.txt").string();
    composer->tags = {"IOS", "BMA"};
    // The test object belongs to the test framework, so the pointer has a deleter that does
    // nothing. Keeping it in a member makes the delegate last as long as the fixture, even if the
    // composer does not own it.
    holder_ = std::shared_ptr<FDTickerCreatorViewControllerDelegate>(this, [](auto*) {});
    composer->delegate = holder_;
    host_.navigation->push(composer, false);
    host_.settle();
    return composer;
  }

  // The message view takes the keyboard before its text is set, because while idle and empty it
  // holds the placeholder as its text. The change handler is called by hand at the end, as it
  // decides whether the send button is enabled.
  static void type(FDTickerCreatorViewController& composer, const std::string& subject, const std::string& message) {
    composer.subjectTextField.lock()->setText(subject);
    auto content = composer.contentTextView.lock();
    content->becomeFirstResponder();
    content->setText(message);
    composer.textViewDidChange(*content);
  }

  // Creating and updating a ticket go to the same server, so a plain request count could not tell
  // a repeated update from a second ticket.
  std::size_t requests(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : helpdesk_.requests()) count += request.method == method && request.path == path ? 1 : 0;
    return count;
  }

  // A server of its own keeps translation requests out of the helpdesk's count and order.
  testsupport::HttpFixtureServer translator_;
  std::vector<bool> reports_;
  std::shared_ptr<FDTickerCreatorViewControllerDelegate> holder_;
};

TEST_F(ComposerTest, SendNeedsTwentyCharactersOfMessage) {
  auto composer = open();
  EXPECT_EQ(composer->contentTextView.lock()->text(), composer->placeholderString);
  EXPECT_FALSE(composer->sendButton->isEnabled());
  // The length is counted in UTF-16 units. Nineteen accented letters take more than twenty bytes
  // in UTF-8 and are still too short, while ten television signs are two units each, 10 * 2 = 20,
  // and suffice.
  const std::pair<std::string, bool> cases[] = {
      {std::string(19, 'a'), false},
      {std::string(20, 'a'), true},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9",
       false},
      {"\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA\U0001F4FA", true},
  };
  for (const auto& [message, enabled] : cases) {
    SCOPED_TRACE(message);
    type(*composer, "", message);
    EXPECT_EQ(composer->sendButton->isEnabled(), enabled);
  }
}

TEST_F(ComposerTest, ATranslatedTicketIsSentOnceWithItsLogTagsAndEscapedText) {
  translator_.route("POST", "/translate", [](const FixtureRequest& request) {
    // These are EXPECT checks because the handler returns a value, and ASSERT can only be used in
    // functions that return nothing.
    EXPECT_EQ(request.target, "/translate?api-version=3.0&to=en");
    EXPECT_EQ(request.header("Ocp-Apim-Subscription-Key"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Subject and message travel in one request, subject first, and the answer is matched to them
    // by position. Comparing parsed JSON leaves spacing and key order free.
    EXPECT_EQ(
        nlohmann::json::parse(request.body),
        nlohmann::json::parse(R"([{"text": "Kein Ton"}, {"text": "Der Fernseher <Wohnzimmer> bleibt stumm\nimmer"}])"));
    return FixtureResponse::text(200, R"([{"translations": [{"text": "No sound", "to": "en"}]},
                                          {"translations": [{"text": "The TV <living room> stays mute\nalways", "to": "en"}]}])",
                                 "application/json");
  });
  helpdesk_.route("POST", "/api/v2/tickets", FixtureResponse::text(201, R"({"id": 77})"));
  // The number 77 from the create reply has to turn up in the address of the update that follows.
  helpdesk_.route("PUT", "/api/v2/tickets/77", FixtureResponse::text(200, R"({"id": 77})"));
  auto composer = open();
  type(*composer, "Kein Ton", "Der Fernseher <Wohnzimmer> bleibt stumm\nimmer");
  ASSERT_TRUE(composer->sendButton->isEnabled());
  composer->sendButton->sendAction();
  // The button is off as soon as sending starts, before any reply, and that is what stops the
  // second tap.
  EXPECT_FALSE(composer->sendButton->isEnabled());
  composer->sendButton->sendAction();  // a second tap while sending makes nothing
  settleUntil([&] { return !reports_.empty(); });
  host_.settleAnimations();

  EXPECT_EQ(translator_.requestCount(), 1u);
  EXPECT_EQ(requests("POST", "/api/v2/tickets"), 1u);
  EXPECT_EQ(requests("PUT", "/api/v2/tickets/77"), 1u);
  // The first helpdesk request is the create call, because the translation went to the other
  // server.
  const FixtureRequest created = helpdesk_.requests()[0];
  // Each language passes its message before its subject here, although the composed text puts the
  // subject first.
  const std::string body = FDUtil::appendCSSStyle(FDTickerCreatorViewController::composeFeedbackContent(
      "Der Fernseher <Wohnzimmer> bleibt stumm\nimmer", "Kein Ton", "The TV <living room> stays mute\nalways",
      "No sound"));
  // In a multipart form the blank line ends a part's headers and the value follows. The tags are
  // sent as repeated parts of one name, one for each tag.
  for (const std::string& part :
       {std::string("name=\"subject\"\r\n\r\nKein Ton\r\n"), "name=\"description\"\r\n\r\n" + body + "\r\n",
        std::string("name=\"tags[]\"\r\n\r\nIOS\r\n"), std::string("name=\"tags[]\"\r\n\r\nBMA\r\n"),
        std::string("filename=\"bmalog.txt\""), std::string("log line\n")}) {
    EXPECT_NE(created.body.find(part), std::string::npos) << part;
  }
  // The expected body came from the same helpers that the composer uses, so a change in them would
  // pass the loop above. This literal text pins down the layout, the rule of 94 dashes and the
  // escaping independently.
  EXPECT_NE(body.find("Original: Kein Ton<br>Message: Der Fernseher &lt;Wohnzimmer&gt; bleibt stumm<br>immer<br>" +
                      std::string(94, '-') + "<br>Translated: No sound<br>Message: The TV &lt;living room&gt;"),
            std::string::npos)
      << body;
  EXPECT_EQ(reports_, std::vector<bool>{true});
  EXPECT_TRUE(FDUtil::savedUserValid());
  EXPECT_EQ(host_.navigation->viewControllers().size(), 1u);
}

TEST_F(ComposerTest, FailuresKeepTheTextAndASecondTryNeverMakesASecondTicket) {
  // The translator answers with an error: the texts go as typed, twice.
  translator_.route("POST", "/translate", FixtureResponse::text(401, R"({"error": {"code": 401000}})"));
  helpdesk_.route("POST", "/api/v2/tickets", FixtureResponse::text(500, "{}"));
  auto composer = open();
  const std::string message = "Nothing plays on the kitchen speaker.";
  type(*composer, "Speaker", message);
  composer->sendButton->sendAction();
  // The enabled button marks the end of the attempt; the request alone is seen while the composer
  // is still waiting for its answer.
  settleUntil([&] { return requests("POST", "/api/v2/tickets") == 1 && composer->sendButton->isEnabled(); });
  EXPECT_NE(helpdesk_.requests()[0].body.find("Translated: Speaker<br>Message: " + message), std::string::npos);
  auto toast = ui::Toast::toastForView(composer->view());
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->messageLabel()->text(), FDUtil::localizedStringWithKey("failed_to_send_feedback_please_try_again"));
  EXPECT_EQ(composer->contentTextView.lock()->text(), message);

  // Created, but the update fails: the ticket exists.
  helpdesk_.route("POST", "/api/v2/tickets", FixtureResponse::text(201, R"({"id": 78})"));
  helpdesk_.route("PUT", "/api/v2/tickets/78", FixtureResponse::text(500, "{}"));
  composer->sendButton->sendAction();
  settleUntil([&] { return requests("PUT", "/api/v2/tickets/78") == 1 && composer->sendButton->isEnabled(); });
  // A ticket that was created but not updated is not reported as a success, and the user stays
  // unconfirmed. The composer stays open for another try.
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(FDUtil::savedUserValid());

  // Trying again only repeats the update.
  helpdesk_.route("PUT", "/api/v2/tickets/78", FixtureResponse::text(200, R"({"id": 78})"));
  composer->sendButton->sendAction();
  settleUntil([&] { return !reports_.empty(); });
  // Three sends made two create calls: one failed, one made ticket 78, and the third send had its
  // number and skipped that step. The two updates are the failed one and its repeat.
  EXPECT_EQ(requests("POST", "/api/v2/tickets"), 2u);
  EXPECT_EQ(requests("PUT", "/api/v2/tickets/78"), 2u);
  EXPECT_TRUE(FDUtil::savedUserValid());
}

// --- Going back from the composer ---

// The subject takes the keyboard when the composer opens. Going back, by the bar's arrow or by
// Escape, loses nothing typed unasked: with a subject or a message it asks first, Escape on the
// question keeps the composer and its texts (and gives the keyboard back to the text that had
// it), and only "Discard" goes back. With nothing typed (or
// only spaces, or the message's hint) it goes back at once.
TEST_F(ComposerTest, GoingBackWithTypedTextAsksFirst) {
  enum class Way { arrow, escape };
  struct Case {
    const char* name;
    Way way;
    std::string subject;
    std::string message;
    bool asks;
  };
  const Case cases[] = {
      {"arrow, subject", Way::arrow, "No sound", "", true},
      {"escape, subject", Way::escape, "No sound", "", true},
      {"arrow, message", Way::arrow, "", "The kitchen speaker stays silent.", true},
      {"escape, message", Way::escape, "", "The kitchen speaker stays silent.", true},
      {"arrow, nothing", Way::arrow, "", "", false},
      {"escape, nothing", Way::escape, "", "", false},
      {"arrow, spaces", Way::arrow, "  ", " \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto composer = open();
    host_.settleAnimations();
    ASSERT_EQ(ui::View::firstResponder(), composer->subjectTextField.lock()) << "the subject takes the keyboard";
    auto subject = composer->subjectTextField.lock();
    auto content = composer->contentTextView.lock();
    subject->setText(c.subject);
    // Typing a message moves the keyboard to the message view; without one it stays with the
    // subject. The later check on the keyboard thus covers both fields.
    if (!c.message.empty()) type(*composer, c.subject, c.message);
    // With no message typed this is the placeholder, which must also survive the question
    // unchanged.
    const std::string shownMessage = content->text();
    const auto goBack = [&] {
      if (c.way == Way::arrow) {
        host_.settle();  // the bar makes its buttons anew when the send button changes
        host_.tap(host_.navigation->navigationBar()->leftItemViews().at(0));
      } else {
        // The first Escape only ends the typing in a field.
        if (std::dynamic_pointer_cast<ui::TextInput>(ui::View::firstResponder())) ui::keyboard::escape();
        // After the question has been dismissed nothing is being edited, so the second round needs
        // this one Escape only.
        ui::keyboard::escape();
        host_.settle();
      }
      host_.settleAnimations();
    };
    // The arrow leaves the keyboard where it is; Escape first ends the typing.
    const ui::ViewPtr hadKeyboard = c.way == Way::arrow ? ui::View::firstResponder() : nullptr;
    goBack();
    if (!c.asks) {
      EXPECT_EQ(host_.navigation->viewControllers().size(), 1u) << "went back at once";
      EXPECT_FALSE(host_.navigation->presentedViewController());
      // Every case opens its own stack, so the window is closed on this early way out as well as
      // at the end of the loop.
      host_.close();
      continue;
    }
    // Asking twice shows that keeping the text does not switch the question off. Each round ends
    // by going back again, so a question is still open after the loop for the discard step.
    for (int time = 0; time < 2; ++time) {
      SCOPED_TRACE(time == 0 ? "first question" : "asked again");
      auto question = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
      ASSERT_TRUE(question) << "went back without a word";
      EXPECT_EQ(question->title(), FDUtil::localizedStringWithKey("discard_feedback"));
      // The question is presented over the stack and not pushed onto it, so the composer remains
      // the top controller.
      EXPECT_EQ(host_.navigation->topViewController(), composer);
      // Escape on the question keeps everything.
      ui::keyboard::escape();
      host_.settleAnimations();
      EXPECT_FALSE(host_.navigation->presentedViewController()) << "the question stayed";
      EXPECT_EQ(host_.navigation->topViewController(), composer);
      EXPECT_EQ(subject->text(), c.subject);
      EXPECT_EQ(content->text(), shownMessage);
      EXPECT_EQ(ui::View::firstResponder(), hadKeyboard) << "the keyboard is not back where the user typed";
      goBack();
    }
    // Discarding goes back.
    auto question = std::dynamic_pointer_cast<ui::AlertController>(host_.navigation->presentedViewController());
    ASSERT_TRUE(question);
    // The button is found by its destructive style, independent of its place and its language; its
    // title is checked separately.
    const auto discard = std::find_if(question->actions().begin(), question->actions().end(), [](const auto& action) {
      return action->style() == ui::AlertActionStyle::destructive;
    });
    ASSERT_NE(discard, question->actions().end());
    EXPECT_EQ((*discard)->title(), FDUtil::localizedStringWithKey("discard"));
    host_.tap(question->buttonFor(*discard));
    host_.settleAnimations();
    EXPECT_FALSE(host_.navigation->presentedViewController());
    EXPECT_EQ(host_.navigation->viewControllers().size(), 1u) << "discarding went back";
    host_.close();
  }
}

// --- Tab on the forms ---

// A form with nothing being edited: Tab begins with its first field, Shift+Tab with its last, as
// if the user had clicked into it; then Tab walks the fields and wraps around.
TEST_F(ComposerTest, TabWithNothingBeingEditedBeginsWithTheFormsFirstField) {
  struct Form {
    const char* name;
    // A function and not a ready list, because both forms use the same window and each may be
    // built only when its turn comes.
    std::function<std::vector<ui::ViewPtr>()> open;  // its fields, top to bottom
  };
  const Form forms[] = {
      {"user info",
       [this] {
         auto info = FDUserInfoViewController::fromNib();
         host_.show(ui::ViewController::make());
         host_.navigation->push(info, false);
         host_.settle();
         return std::vector<ui::ViewPtr>{info->nameTextField.lock(), info->emailTextField.lock()};
       }},
      {"composer",
       [this] {
         auto composer = open();
         return std::vector<ui::ViewPtr>{composer->subjectTextField.lock(), composer->contentTextView.lock()};
       }},
  };
  struct Step {
    bool endEditingFirst;
    bool backward;
    int editing;  // the field that edits afterwards, by its place in the form
  };
  // Traced: Tab enters field 0, Tab goes to 1, Tab wraps to 0. Then editing ends and Shift+Tab
  // enters at the last field, 1, and once more leads back to 0.
  const Step steps[] = {{false, false, 0}, {false, false, 1}, {false, false, 0}, {true, true, 1}, {false, true, 0}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const auto fields = form.open();
    ASSERT_EQ(fields.size(), 2u);
    // Without this check a missing field would equal the null first responder, and the lookup
    // below would report it as the one being edited.
    ASSERT_TRUE(fields[0] && fields[1]);
    host_.window->endEditing(true);  // the composer gives its subject the keyboard as it opens
    // The field that edits, by its place in the form; -1 for none.
    const auto editing = [&fields] {
      const auto at = std::find(fields.begin(), fields.end(), ui::View::firstResponder());
      return at == fields.end() ? -1 : static_cast<int>(at - fields.begin());
    };
    ASSERT_EQ(editing(), -1);
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      if (steps[i].endEditingFirst) host_.window->endEditing(true);
      EXPECT_TRUE(ui::keyboard::focusNextTextInput(steps[i].backward)) << "the key was not taken";
      // The position is read after the window has settled, and the next step continues from it
      // unless editing is ended first.
      host_.settle();
      EXPECT_EQ(editing(), steps[i].editing);
    }
    host_.window->endEditing(true);
    host_.close();
  }
}

// --- The conversation ---

class ConversationTest : public SupportScreensTest {
 protected:
  std::shared_ptr<FDConversationViewController> open(const std::string& ticket, const std::string& conversations) {
    helpdesk_.route("GET", "/api/v2/tickets/42", FixtureResponse::text(200, ticket));
    helpdesk_.route("GET", "/api/v2/tickets/42/conversations", FixtureResponse::text(200, conversations));
    auto screen = FDConversationViewController::fromNib();
    screen->ticketID = "42";
    host_.show(screen);
    paintHeader(*screen->tableView.lock());
    // Requests add up over a whole test, so for a second conversation the count is already reached
    // and the wait for cells does the work. The replies must therefore give at least one row, or
    // the wait runs out.
    settleUntil([&] { return helpdesk_.requestCount() >= 2 && !screen->tableView.lock()->visibleCells().empty(); });
    return screen;
  }

  // The kind of each shown row and its text, top to bottom.
  static std::vector<std::pair<std::string, std::string>> rows(FDConversationViewController& screen) {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& cell : screen.tableView.lock()->visibleCells()) {
      // The class of the cell tells the side it is drawn on. A cell of another class would be left
      // out, which the row counts in the tests would reveal.
      if (auto user = std::dynamic_pointer_cast<FDConversationFromUserTableViewCell>(cell)) {
        shown.emplace_back("user", user->conversationLabel.lock()->text());
      } else if (auto agent = std::dynamic_pointer_cast<FDConversationFromKeloTableViewCell>(cell)) {
        shown.emplace_back("agent", agent->conversationLabel.lock()->text());
      }
    }
    return shown;
  }
};

TEST_F(ConversationTest, EntriesSitOnTheirAuthorsSideAndNothingTheHtmlNamesIsFetched) {
  // The image address points at the fixture server itself, so an attempt to load it would raise
  // the request count above the two expected at the end.
  const std::string image = helpdesk_.url("/tracker.png");
  auto screen = open(R"({"id": 42, "description": "<div>It <b>stops</b></div>", "requester_id": 7})",
                     R"([{"body": "<p>Which TV?</p><img src=')" + image + R"('>", "user_id": 3},
                        {"body": "<div>A long answer that certainly needs more than one line of the bubble to be shown in full</div>", "user_id": 7},
                        "junk"])");
  EXPECT_EQ(screen->textMaxWidth, 285);
  // Entries by number 7 belong to the requester and sit on the user's side; number 3 is an agent.
  // The last element of the reply is a bare string and is skipped.
  EXPECT_EQ(screen->requesterId, 7);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"user", "It stops"},
      {"agent", "Which TV?"},
      {"user", "A long answer that certainly needs more than one line of the bubble to be shown in full"}};
  auto shown = rows(*screen);
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t row = 0; row < shown.size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(shown[row].first, expected[row].first);
    // A search and not an equality, so that anything the HTML conversion leaves around the words
    // does not matter.
    EXPECT_NE(shown[row].second.find(expected[row].second), std::string::npos) << shown[row].second;
  }
  for (const auto& entry : screen->conversationList) {
    EXPECT_LE(entry.fd_text_display_width, 305);
    EXPECT_GT(entry.fd_text_display_height, 0);
  }
  // The description is not part of this list, so entry 1 is the third row, the long answer. It
  // fills the full width of 305, which is the text limit of 285 plus 20, while the short entry 0
  // stays below it.
  EXPECT_EQ(screen->conversationList[1].fd_text_display_width, 305);
  EXPECT_LT(screen->conversationList[0].fd_text_display_width, 305);
  EXPECT_EQ(helpdesk_.requestCount(), 2u);
}

TEST_F(ConversationTest, WithoutADescriptionTheEntriesStartAtTheTop) {
  auto screen = open(R"({"id": 42, "requester_id": 7})",
                     R"([{"body": "first", "user_id": 3}, {"body": "second", "user_id": 7}])");
  EXPECT_FALSE(screen->ticketDetail);
  // With no description there is no leading row, so row 0 is entry 0; an offset kept by mistake
  // would lose or shift an entry.
  auto shown = rows(*screen);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"agent", "first"}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"user", "second"}));

  // The opposite case: a description and no entries still give one row.
  auto only = open(R"({"id": 42, "description": "just this", "requester_id": 7})", "[]");
  EXPECT_EQ(rows(*only), (std::vector<std::pair<std::string, std::string>>{{"user", "just this"}}));
}

TEST_F(ConversationTest, AReplyIsAnEscapedPublicNoteOfTheRequester) {
  auto screen = open(R"({"id": 42, "description": "d", "requester_id": 7})", "[]");
  auto reply = screen->converTextField.lock();
  helpdesk_.route("POST", "/api/v2/tickets/42/notes", FixtureResponse::text(500, "{}"));
  reply->setText("line <1>\nline 2");
  screen->onSend();
  // Opening made two requests, so the note is the third. The wait also needs the HUD to be gone,
  // which shows that the failure has been handled.
  settleUntil([&] { return helpdesk_.requestCount() == 3 && !ui::ProgressHUD::HUDForView(screen->view()); });
  // The text stays in the field after a failure, and the second send below relies on that: nothing
  // is typed again.
  EXPECT_EQ(reply->text(), "line <1>\nline 2");
  EXPECT_EQ(rows(*screen).size(), 1u);

  helpdesk_.route("POST", "/api/v2/tickets/42/notes", [](const FixtureRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    // The reply repeats the body and the author it was sent, so the new row can be built from the
    // answer as for any other entry.
    return FixtureResponse::text(201, nlohmann::json{{"body", body["body"]}, {"user_id", body["user_id"]}}.dump());
  });
  screen->onSend();
  // The list holds one entry, the note, because the description is kept apart. The table shows two
  // rows.
  settleUntil([&] { return screen->conversationList.size() == 1; });
  auto note = nlohmann::json::parse(helpdesk_.requests().back().body);
  EXPECT_EQ(note,
            (nlohmann::json{{"private", false}, {"user_id", 7}, {"body", FDUtil::appendCSSStyle("line <1>\nline 2")}}));
  EXPECT_NE(note["body"].get<std::string>().find("line &lt;1&gt;<br>line 2"), std::string::npos);
  EXPECT_EQ(reply->text(), "");
  auto shown = rows(*screen);
  ASSERT_EQ(shown.size(), 2u);
  // The note carries the requester's number, 7, and so lands on the user's side.
  EXPECT_EQ(shown[1].first, "user");
}

}  // namespace
