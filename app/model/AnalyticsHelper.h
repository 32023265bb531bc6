#pragma once

// The app's usage events. Each is sent only when the user joined the product-improvement
// programme. Main thread only.
class AnalyticsHelper {
 public:
  // "FoundRender", at most once per process: when a renderer is first found with the opt-in on.
  static void logEvent4RenderFound();

  // Forgets that "FoundRender" was sent, as a new process would. Tests.
  static void resetForTesting();
};
