// The player's application object, its about box and its start-up routine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/win_app.h"
#include "platform/wave_out.h"

// The sound device opened on a thread of its own, so that the window need not wait for it, and
// never for a sound server that does not answer.
class AudioOpening {
 public:
  // Starts opening the device named as in VelmoraCommandLine::device. answered, when given, is
  // called on the opening thread once the device is open or known to fail, unless Finish has
  // given up on it by then; it must not block.
  explicit AudioOpening(const std::string& device, std::function<void()> answered = {});
  // The same with the device made by make, on the opening thread, instead of from its name.
  AudioOpening(const std::string& device, std::function<std::unique_ptr<velmora::WaveOut>()> make,
               std::function<void()> answered);
  // Opens the engine on the device and gives OpenPlayerAudio's answer. When the device is not
  // open (nor known to fail) within wait of the opening's start, whatever step it hangs in, the
  // engine is opened on no device instead (the songs play without sound) and the note says so.
  // UI thread; waits at most until then.
  std::string Finish(std::chrono::milliseconds wait);
  // When the opening began.
  std::chrono::steady_clock::time_point Started() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::string m_device;
};

// How long the player waits for a sound server to answer.
constexpr std::chrono::milliseconds kSoundServerWait{3000};

class CVelmoraApp : public CWinApp {
 public:
  CVelmoraApp();
  // The whole program: runs the dialog, which opens the sound device once it shows, then closes
  // the device. Returns FALSE.
  BOOL InitInstance() override;
  // The display went away while the window ran: the close sequence, then the device closed as
  // after the dialog.
  void OnEndSession() override;

 private:
  // After the dialog: the output thread joined, the device closed, the sink and window gone.
  void EndPlayer();
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  enum { IDD = 100 };

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

// What the command line asks for; parsed before any window exists.
struct VelmoraCommandLine {
  std::string device = "alsa";  // alsa[:PCM] | null | discard | wav:PATH
  std::string song;             // played at once when given
  bool help = false;
  bool version = false;
  std::string error;            // a usage error, to be shown with the usage
};
VelmoraCommandLine ParseVelmoraCommandLine(const std::vector<std::string>& argv);
extern const char kVelmoraUsage[];

// Opens the sound device named by device (see VelmoraCommandLine::device) with OpenAudio, or with the
// format rateIndex (0..3) when it is 0 or more. Returns the pane's first line when no device could
// be opened (sound is then discarded at the real-time pace), else an empty string. Waits for the
// device on the calling thread; the window itself opens it through AudioOpening.
std::string OpenPlayerAudio(const std::string& device, int rateIndex = -1);

// The bundled example songs: beside an installed program, else in the source tree.
std::string VelmoraSongsFolder();

// Installs the player's templates, strings and icons with the framework.
void InstallVelmoraResources();
