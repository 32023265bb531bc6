#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace media {

// The app's audio output: the volume (0 to 1) at which the local players play, which the volume
// keys and the system volume view change. It starts at full volume, like a new sound-server
// stream. The volume is read from any thread (the players' audio threads read it per buffer);
// observers run on the thread that changed it, which is the main thread for the keys and views.
class AudioSession {
 public:
  // What one press of a volume key changes, as on a phone (sixteen steps).
  static constexpr float volumeKeyStep = 1.0f / 16;

  static AudioSession& shared();

  float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
  // Clamped to 0...1 (not-a-number counts as 0); observers hear real changes only.
  void setOutputVolume(float volume);

  using VolumeObserver = std::function<void(float volume)>;
  int addVolumeObserver(VolumeObserver observer);
  void removeVolumeObserver(int token);

 private:
  std::atomic<float> volume_{1.0f};
  std::mutex mutex_;
  std::map<int, VolumeObserver> observers_;
  int nextToken_ = 1;
};

}  // namespace media
