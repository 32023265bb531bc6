#pragma once

#include <memory>
#include <optional>
#include <string>

namespace media {

class AudioPlayer;
class PlayerEngine;

// Told about the end of a sound file and about a file that cannot be decoded. Called on the main
// queue.
class AudioPlayerDelegate {
 public:
  virtual ~AudioPlayerDelegate() = default;
  virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
  virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, int errorCode) { (void)player, (void)errorCode; }
};

// Plays one sound file that lies on this machine, named by its path or, for a song of the music
// library, by the song's asset URL. Making it reads the file's header at once (absent when it
// holds no sound, or when the library knows no such song). Call it on the main thread only.
class AudioPlayer {
 public:
  static std::unique_ptr<AudioPlayer> make(const std::string& location);
  ~AudioPlayer();

  // Starts decoding ahead of `play`.
  bool prepareToPlay();
  bool play();
  void pause();
  // Pauses and rewinds nothing, as the platform's player does; prepare and play resume.
  void stop();
  bool isPlaying() const;

  double duration() const { return duration_; }  // seconds
  double currentTime() const;
  void setCurrentTime(double seconds);
  float volume() const;
  void setVolume(float volume);

  // Held weakly.
  std::weak_ptr<AudioPlayerDelegate> delegate;

 private:
  AudioPlayer() = default;
  std::shared_ptr<PlayerEngine> engine_;
  double duration_ = 0;
};

}  // namespace media
