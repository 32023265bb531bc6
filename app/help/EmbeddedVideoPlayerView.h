#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/services/WebView.h"
#include "platform/ui/View.h"

class EmbeddedVideoPlayerView;

// What an embedded player asks of its owner and tells it. Held weakly; called on the main queue.
class EmbeddedVideoPlayerViewDelegate {
 public:
  virtual ~EmbeddedVideoPlayerViewDelegate() = default;
  virtual void playerViewDidBecomeReady(EmbeddedVideoPlayerView& player) { (void)player; }
  // Behind the page while it has nothing to show.
  virtual graphics::Color playerViewPreferredWebViewBackgroundColor(EmbeddedVideoPlayerView& player) = 0;
  // Shown over the page until the page has loaded or failed; none leaves the page uncovered.
  virtual ui::ViewPtr playerViewPreferredInitialLoadingView(EmbeddedVideoPlayerView& player) = 0;
};

// The video site's embedded player in a web view: loads one video by its identifier from the
// site's embed pages (ServiceConfiguration "youtube.embedBaseURL") and stops it. Main thread only.
class EmbeddedVideoPlayerView : public ui::View, public services::WebViewNavigationDelegate {
 public:
  static std::shared_ptr<EmbeddedVideoPlayerView> make();

  std::weak_ptr<EmbeddedVideoPlayerViewDelegate> delegate;

  // The embed page of `videoId`, playing inline, with no further player variables.
  static std::string embedUrl(const std::string& videoId);

  void loadWithVideoId(const std::string& videoId);
  // Pauses the page's video and drops the page, so that nothing plays on after the player left.
  void stopVideo();

  const std::shared_ptr<services::WebView>& webView() const { return webView_; }
  // The loading view while it shows; none once the page loaded or failed.
  const ui::ViewPtr& loadingView() const { return loadingView_; }
  bool isReady() const { return ready_; }

  void layoutSubviews() override;
  void didFinishNavigation(services::WebView& view) override;
  void didFailNavigation(services::WebView& view, const services::WebError& error) override;

 private:
  // Takes the loading view away and lets it go, so that nothing in it (a turning spinner) keeps
  // asking for paints over a page that no longer loads.
  void removeLoadingView();

  std::shared_ptr<services::WebView> webView_;
  ui::ViewPtr loadingView_;
  bool ready_ = false;
};
