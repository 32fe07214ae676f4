#include "velmora/velmora.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/audio_output.h"
#include "engine/play_state.h"
#include "platform/output_file.h"
#include "resources/velmora/velmora_resources.h"
#include "velmora/velmoradlg.h"

using namespace velmora;

const char kVelmoraUsage[] =
    "Usage: velmora [SONGFILE] [--device alsa[:PCM]|null|discard|wav:PATH]\n"
    "Plays song scripts (CPP or CPZ files) with their text, in a window. With SONGFILE the\n"
    "window plays it as soon as the sound device is open; without it, press Play to choose\n"
    "a song.\n"
    "\n"
    "  --device alsa[:PCM]   sound through ALSA (default: the \"default\" PCM)\n"
    "  --device null         no sound; songs play at the real-time pace\n"
    "  --device discard      no sound; blocks are dropped as fast as they come\n"
    "  --device wav:PATH     write the sound the device would get to a WAV file, as it plays\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n";

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why the ALSA PCM cannot be opened, in ALSA's words.
}  // namespace

VelmoraCommandLine ParseVelmoraCommandLine(const std::vector<std::string>& argv) {
  VelmoraCommandLine cl;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-h" || a == "--help") {
      cl.help = true;
    } else if (a == "--version") {
      cl.version = true;
    } else if (a == "--device" || a.rfind("--device=", 0) == 0) {
      std::string v;
      if (a == "--device") {
        if (i + 1 >= argv.size()) {
          cl.error = "option '--device' needs a value";
          return cl;
        }
        v = argv[++i];
      } else {
        v = a.substr(9);
      }
      if (!(v == "alsa" || v.rfind("alsa:", 0) == 0 || v == "null" || v == "discard" ||
            (v.rfind("wav:", 0) == 0 && v.size() > 4))) {
        cl.error = "invalid value '" + v + "' for --device (expected alsa[:PCM], null, discard or wav:PATH)";
        return cl;
      }
      cl.device = v;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      cl.error = "unknown option '" + a + "'";
      return cl;
    } else {
      if (a == "--") {
        if (++i >= argv.size()) break;
      }
      if (!cl.song.empty()) {
        cl.error = "unexpected argument '" + argv[i] + "'";
        return cl;
      }
      cl.song = argv[i];
    }
  }
  // The recording replaces its file when the player closes: never the song it plays.
  if (cl.device.rfind("wav:", 0) == 0 && !cl.song.empty() &&
      SameFile(IdentifyFile(cl.device.substr(4)), IdentifyFile(cl.song)))
    cl.error = "the recording '" + cl.device.substr(4) + "' is the song file itself";
  return cl;
}

namespace {

bool IsAlsa(const std::string& device) { return device == "alsa" || device.rfind("alsa:", 0) == 0; }

std::string AlsaPcmName(const std::string& device) { return device.rfind("alsa:", 0) == 0 ? device.substr(5) : "default"; }

std::unique_ptr<WaveOut> MakePlayerDevice(const std::string& device) {
  if (device == "null") return MakeNullWaveOut();
  if (device == "discard") return MakeDiscardWaveOut();
  // The window plays without end: the file fills at the pace of sound, as a device would be fed.
  if (device.rfind("wav:", 0) == 0) return MakeRealTimeWaveOut(MakeWavFileWaveOut(device.substr(4), 0x0FFF, true));
  return MakeAlsaWaveOut(AlsaPcmName(device));
}

// In the place of a device that did not answer in time; the engine meets it as one that cannot be
// opened, and goes on without sound as it then does.
class UnansweredWaveOut final : public WaveOut {
 public:
  uint32_t Formats() override { return 0; }
  bool Open(const PcmFormat&) override { return false; }
  void Write(WaveHeader&) override {}
  void Wait(int) override {}
  void Close() override {}
  WaveOutStats Stats() const override { return {}; }
  const char* Name() const override { return "unanswered"; }
};

std::string NoDeviceNote(const std::string& why) {
  return "No sound device could be opened (" + why + "); the songs play without sound.\r\n";
}

// The pane's line for a device that could not be opened; failure is what its back end said.
std::string OpenFailureNote(const std::string& device, const std::string& failure) {
  // ALSA says nothing about formats of a device it cannot open; ask again for the reason then.
  const std::string pcm = AlsaPcmName(device);
  std::string why = IsAlsa(device) ? "ALSA '" + pcm + "': " + AlsaOpenFailure(pcm) : "cannot open " + device;
  if (!IsAlsa(device) && !failure.empty()) why += ": " + failure;
  return NoDeviceNote(why);
}

}  // namespace

std::string OpenPlayerAudio(const std::string& device, int rateIndex) {
  SetWaveDevice(MakePlayerDevice(device));
  if (rateIndex >= 0) OpenAudioAs(rateIndex, 0);
  else OpenAudio();
  return g_Audio.DeviceOpen ? std::string() : OpenFailureNote(device, g_Audio.OpenFailure);
}

// Shared by the opening thread and the one that waits for it (the thread may outlive the wait):
// every field but start is read and written under mutex. The device and what became of it are
// written by the opening thread, abandoned by the waiting one; start is set before the thread
// starts. The opening thread never touches the engine: the waiting thread installs the device.
struct AudioOpening::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::chrono::steady_clock::time_point start;
  bool abandoned = false;  // the waiting thread went on without it
  bool done = false;       // the device is open, or could not be opened
  std::unique_ptr<WaveOut> wave;
  int rateIndex = 0;
  int sampleType = 3;
  bool opened = false;
  std::string note;
};

AudioOpening::AudioOpening(const std::string& device, std::function<void()> answered)
    : AudioOpening(device, [device] { return MakePlayerDevice(device); }, std::move(answered)) {}

AudioOpening::AudioOpening(const std::string& device, std::function<std::unique_ptr<WaveOut>()> make,
                           std::function<void()> answered)
    : m_state(std::make_shared<State>()), m_device(device) {
  m_state->start = std::chrono::steady_clock::now();
  std::thread([state = m_state, device, make = std::move(make), answered = std::move(answered)] {
    std::unique_ptr<WaveOut> wave = make();
    // Asking for the formats connects to the sound server: a step that may never return, as may
    // any later one of a server that stops answering.
    int rateIndex = 0, sampleType = 3;
    ChooseFormat(wave->Formats(), &rateIndex, &sampleType);
    const bool opened = wave->Open(FormatFor(rateIndex, sampleType));
    std::string note = opened ? std::string() : OpenFailureNote(device, wave->Failure());
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->abandoned) {
      lock.unlock();
      if (opened) wave->Close();
      return;
    }
    state->wave = std::move(wave);
    state->rateIndex = rateIndex;
    state->sampleType = sampleType;
    state->opened = opened;
    state->note = std::move(note);
    state->done = true;
    // Under the lock: once Finish has returned, the waiting side is told nothing more.
    if (answered) answered();
    state->changed.notify_all();
  }).detach();
}

std::chrono::steady_clock::time_point AudioOpening::Started() const { return m_state->start; }

std::string AudioOpening::Finish(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  if (m_state->changed.wait_until(lock, m_state->start + wait, [this] { return m_state->done; })) {
    OpenAudioOn(std::move(m_state->wave), m_state->rateIndex, m_state->sampleType, m_state->opened);
    return m_state->note;
  }
  // The opening thread, if it ever returns, only closes what it opened.
  m_state->abandoned = true;
  lock.unlock();
  SetWaveDevice(std::make_unique<UnansweredWaveOut>());
  OpenAudio();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait.count()) / 1000);
  const std::string who = IsAlsa(m_device) ? "ALSA '" + AlsaPcmName(m_device) + "'" : m_device;
  return NoDeviceNote(who + ": no answer within " + seconds + " s (is the sound server stuck?)");
}

std::string VelmoraSongsFolder() {
  std::vector<std::string> candidates;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/'));
    candidates.push_back(dir + "/../share/velmora/songs");
  }
#ifdef VELMORA_INSTALL_SONGS_DIR
  candidates.push_back(VELMORA_INSTALL_SONGS_DIR);
#endif
#ifdef VELMORA_SOURCE_SONGS_DIR
  candidates.push_back(VELMORA_SOURCE_SONGS_DIR);
#endif
  for (const std::string& c : candidates)
    if (IsDirectory(c)) {
      char real[4096];
      return realpath(c.c_str(), real) ? std::string(real) : c;
    }
  return {};
}

void InstallVelmoraResources() { AfxSetResources(VelmoraResources()); }

CAboutDlg::CAboutDlg() : CDialog(IDD) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

CVelmoraApp::CVelmoraApp() : CWinApp("velmora") {}

BOOL CVelmoraApp::InitInstance() {
  AfxEnableControlContainer();
  InstallVelmoraResources();
  const VelmoraCommandLine cl = ParseVelmoraCommandLine(m_argv);

  CVelmoraDlg dlg;
  dlg.m_strSongsFolder = VelmoraSongsFolder();
  dlg.m_strStartSong = cl.song;
  if (cl.device.rfind("wav:", 0) == 0) dlg.m_strRecordingFile = cl.device.substr(4);
  // A sound server takes as long to connect to as the window to appear, and may never answer: the
  // device is opened once the window shows, and the output thread started when it is open.
  dlg.OpenDeviceWhenShown(cl.device);
  g_pMainDlg = &dlg;
  m_pMainWnd = &dlg;
  SetOutputTextSink(&dlg);

  ResetMusicState();

  dlg.DoModal();

  // The close sequence has stopped the song thread and asked the output thread to end.
  EndPlayer();
  return FALSE;
}

void CVelmoraApp::OnEndSession() {
  CWinApp::OnEndSession();
  EndPlayer();
}

void CVelmoraApp::EndPlayer() {
  CloseAudio();
  SetOutputTextSink(nullptr);
  g_pMainDlg = nullptr;
  m_pMainWnd = nullptr;
}
