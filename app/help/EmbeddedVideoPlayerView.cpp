/*
 * Shows one web video inside a web view that is created on the first load and reused afterwards. A
 * load asks the owner for a background colour and a cover view, lays the cover over the page and
 * starts the navigation. The first navigation to finish after a load removes the cover and reports
 * the player ready; later ones change nothing until another load clears the flag. Without an owner
 * the video still loads, uncovered.
 */
#include "app/help/EmbeddedVideoPlayerView.h"

#include "platform/foundation/ServiceConfiguration.h"

namespace {

constexpr const char* kDefaultEmbedBase = "https://www.youtube.com";

}  // namespace

std::shared_ptr<EmbeddedVideoPlayerView> EmbeddedVideoPlayerView::make() {
  return std::make_shared<EmbeddedVideoPlayerView>();
}

std::string EmbeddedVideoPlayerView::embedUrl(const std::string& videoId) {
  auto base = foundation::ServiceConfiguration::shared().value("youtube.embedBaseURL", kDefaultEmbedBase);
  while (base.ends_with('/')) base.pop_back();
  return base + "/embed/" + videoId + "?playsinline=1";
}

void EmbeddedVideoPlayerView::loadWithVideoId(const std::string& videoId) {
  auto owner = delegate.lock();
  if (!webView_) {
    webView_ = services::WebView::make(bounds());
    addSubview(webView_);
    webView_->setNavigationDelegate(std::static_pointer_cast<services::WebViewNavigationDelegate>(
        std::static_pointer_cast<EmbeddedVideoPlayerView>(shared_from_this())));
  }
  if (owner) webView_->setBackgroundColor(owner->playerViewPreferredWebViewBackgroundColor(*this));
  // The cover of an earlier load goes first; replacing the pointer alone would leave that view
  // among the subviews.
  removeLoadingView();
  loadingView_ = owner ? owner->playerViewPreferredInitialLoadingView(*this) : nullptr;
  if (loadingView_) {
    loadingView_->setFrame(bounds());
    addSubview(loadingView_);
  }
  // Cleared before the load starts, so that this page's finish is reported even if an earlier
  // video was already ready.
  ready_ = false;
  webView_->load({embedUrl(videoId)});
}

void EmbeddedVideoPlayerView::stopVideo() {
  if (!webView_) return;
  webView_->evaluateJavaScript("(function(){var v=document.getElementsByTagName('video');if(v[0]){v[0].pause();}})();");
  webView_->stopLoading();
  webView_->load({"about:blank"});
}

void EmbeddedVideoPlayerView::layoutSubviews() {
  ui::View::layoutSubviews();
  if (webView_) webView_->setFrame(bounds());
  if (loadingView_) loadingView_->setFrame(bounds());
}

void EmbeddedVideoPlayerView::didFinishNavigation(services::WebView&) {
  if (ready_) return;
  ready_ = true;
  removeLoadingView();
  if (auto owner = delegate.lock()) owner->playerViewDidBecomeReady(*this);
}

void EmbeddedVideoPlayerView::didFailNavigation(services::WebView&, const services::WebError& error) {
  // A cancelled navigation was stopped or replaced by a later load, which ends by itself and takes
  // the view away then. Any other failure is the end: the page stays as it is (black, offline),
  // with no spinner turning over it for ever.
  if (error.code == services::WebError::Code::cancelled) return;
  removeLoadingView();
}

void EmbeddedVideoPlayerView::removeLoadingView() {
  if (!loadingView_) return;
  loadingView_->removeFromSuperview();
  loadingView_.reset();
}
