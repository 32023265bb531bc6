/*
 * Drives the web page screen over a root screen without real network traffic. Two tests open it
 * through showWebPage, which wraps it in a navigation controller; the last one builds the page
 * itself and presents it bare. Page loads go to the fake engines the fixture collects in engines_,
 * so the requested addresses are read there, while the visible outcome is read from the web view
 * and the controllers.
 */
#include "app/help/WebViewController.h"

#include <gtest/gtest.h>

#include "app/Views/ViewHelpers.h"
#include "platform/ui/NavigationItem.h"
#include "tests/help/WebScreensFixture.h"

namespace {

using services::WebRequest;

class WebViewControllerTest : public webscreens::WebScreenTest {};

TEST_F(WebViewControllerTest, AWebPageShowsFullScreenWithABackButtonUnderAnOpaqueBar) {
  showWebPage(*root_, "https://example.com/help?lang=en");
  auto navigation = presentedNavigation();
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);
  EXPECT_FALSE(navigation->navigationBar()->isTranslucent());
  EXPECT_EQ(navigation->navigationBar()->barTintColor(), (graphics::Color{0, 0.8, 0.8, 1}));
  auto page = std::dynamic_pointer_cast<WebViewController>(navigation->topViewController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->url);
  EXPECT_EQ(page->url->absoluteString(), "https://example.com/help?lang=en");
  EXPECT_TRUE(page->shouldDisplayBack);
  EXPECT_FALSE(page->eventSended);
  // The first page has to be gone before the bad address is tried: the null check at the end would
  // otherwise see the earlier presentation.
  root_->dismiss(false);
  dispatch::main().runUntilIdle();

  showWebPage(*root_, "not a url");
  dispatch::main().advance(1);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(WebViewControllerTest, ThePresentedPageLoadsOnceAndItsBackButtonClosesItWithItsNavigation) {
  showWebPage(*root_, webscreens::kPage);
  advance(0.5);
  auto navigation = presentedNavigation();
  ASSERT_TRUE(navigation);
  auto page = std::dynamic_pointer_cast<WebViewController>(navigation->topViewController());
  ASSERT_TRUE(page);
  auto webView = page->webView.lock();
  ASSERT_TRUE(webView);
  EXPECT_EQ(webViewsIn(page->view()), (std::vector<std::shared_ptr<services::WebView>>{webView}));
  EXPECT_EQ(webView->frame(), page->view()->bounds());
  EXPECT_GT(webView->frame().size.height, 0);

  // One engine means a single web view was made, and one load means that appearing on screen did
  // not request the page a second time.
  ASSERT_EQ(engines_.size(), 1u);
  ASSERT_EQ(engines_[0]->loads().size(), 1u);
  EXPECT_EQ(engines_[0]->loads()[0].url, webscreens::kPage);
  EXPECT_EQ(engines_[0]->loads()[0].timeoutSeconds, WebViewController::kLoadTimeoutSeconds);
  EXPECT_EQ(webView->url(), webscreens::kPage);
  EXPECT_EQ(webView->title(), "Page");

  tapBack(*navigation);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(navigation->view()->superview(), nullptr);
  EXPECT_EQ(engines_[0]->loads().size(), 1u);
}

// As the legal-text links open it: the caller's title, no close button, presented by itself. A
// failure is left to the web view: the screen adds nothing and stays.
TEST_F(WebViewControllerTest, WithoutTheBackButtonItKeepsTheCallersTitleAndShowsNoErrorOfItsOwn) {
  auto page = WebViewController::fromNib();
  page->url = foundation::Url::parse(webscreens::kUnreachable);
  page->navigationItem()->setTitle("End-user agreement");
  page->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  root_->present(page, true);
  advance(0.5);

  // Nothing set shouldDisplayBack on this page, so no left button may appear and the title given
  // before presentation must survive the load.
  EXPECT_EQ(page->navigationItem()->leftBarButtonItem(), nullptr);
  EXPECT_EQ(page->navigationItem()->title(), "End-user agreement");
  auto webView = page->webView.lock();
  ASSERT_TRUE(webView);
  ASSERT_EQ(engines_.size(), 1u);
  EXPECT_EQ(loadedUrls(*engines_[0]), (std::vector<std::string>{webscreens::kUnreachable}));
  // The refused connection still has to end the loading state.
  EXPECT_FALSE(webView->isLoading());
  EXPECT_EQ(page->view()->subviews(), (std::vector<ui::ViewPtr>{webView}));
  EXPECT_EQ(page->presentedViewController(), nullptr);
  EXPECT_EQ(root_->presentedViewController(), page);
}

}  // namespace
