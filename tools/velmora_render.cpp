// velmora-render: renders a song file or a note string to a WAV file with the player's own
// engine, offline: deterministic, and far faster than real time. A song file is played as the
// player's song thread plays it, pass after pass, and the text its pane would show can be kept.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "tools/engine_options.h"
#include "engine/note_reader.h"
#include "engine/sequencer.h"
#include "helpers/text_path.h"
#include "platform/output_file.h"
#include "platform/sound_file.h"
#include "platform/timing.h"
#include "script/song_file.h"
#include "script/song_script.h"
#include "script/token_stream.h"
#include "tools/velmora_render_check.h"
#include "velmora_version.h"

namespace {

// One command line leads either to a check of song files or to an offline render. For a render,
// main opens the outputs, starts the engine on a file or discarding device, and plays the notes or
// the song passes on its own thread. The engine calls back through the pace hook, which runs
// output passes until the sound has caught up with the song and raises SongStopRequest when the
// time limit is passed or the sound file fails. Pane text collects in memory meanwhile. The sound
// is committed after the engine has ended, and the text after the sound.
const char kUsage[] =
    "Usage: velmora-render SONGFILE [-o OUT.wav] [--text FILE|-] [--passes N] [options]\n"
    "       velmora-render --notes STRING -o OUT.wav [options]\n"
    "       velmora-render --check SONGFILE...\n"
    "Renders a song script (CPP or CPZ) or a note string with the player's synthesizer to a WAV\n"
    "file. A song is played as the player plays it: its title line, one pass over the script and\n"
    "a blank line pair, --passes times. A SONGFILE of - is read from standard input.\n"
    "\n"
    "  --notes STRING        the melody, in the note-string language, instead of a song file\n"
    "  --check               play nothing; print what the player skips or shows differently in\n"
    "                        each song file, as FILE:LINE:COLUMN: warning: ... (exit 1 if any)\n"
    "  -o, --output FILE     the sound file to write (may be left out with --text); its extension\n"
    "                        picks the type: .wav (the default), .flac, .ogg, .opus (8000 Hz), .mp3\n"
    "  --text FILE|-         write the bytes the player's text pane would receive (- : stdout)\n"
    "  --passes N            passes over the song, 1..1000 (default 1)\n"
    "  --tail SECONDS        silence rendered after the melody for the echo (default 2)\n"
    "  --max-seconds N       refuse a song longer than N seconds of song time (default 86400)\n"
    "  --rate HZ             8000, 11025 (default), 22050 or 44100\n"
    "  --bits N              8 or 16 (default)\n"
    "  --channels N          1 or 2 (default)\n"
    "  --tempo N             0..100, default 50\n"
    "  --volume N            0..100, default 65\n"
    "  --staccato N          0..100, default 50\n"
    "  --intensity N         echo gain in percent, 0..100, default 35\n"
    "  --delay N             echo delay 0..100, snapped to whole blocks as the player does\n"
    "                        (default 30 snapped: 25, or 23 at 8000 Hz)\n"
    "  --chords none|1|2|3   chord accompaniment (default none)\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n";

[[noreturn]] void UsageError(const std::string& message) { velmora::tools::UsageError("velmora-render", message); }

long ParseInt(const char* option, const char* text, long lo, long hi) {
  return velmora::tools::ParseIntOption("velmora-render", option, text, lo, hi);
}


// Keeps what the pane would receive, byte for byte.
class KeepTextSink final : public velmora::OutputTextSink {
 public:
  void Append(std::string_view t) override { text.append(t); }
  // Nothing is displayed, so a refresh has no work to do; main writes the collected text once the
  // sound is in place.
  void PostRefresh() override {}
  std::string text;
};

// The title line as the Play command builds it from the chosen path.
std::string TitleLine(const char* path) {
  // The helpers are given writable buffers, so they work on a copy and the caller's path stays
  // intact.
  std::string name(path);
  // Room for the whole name and its terminator, since the last part can be no longer than the
  // path. Building the result from c_str() drops the unused zero padding.
  std::string tail(name.size() + 1, '\0');
  helpers::split_extension(name.data(), nullptr);
  helpers::split_at_last_of(name.data(), "/", tail.data());
  return "      << " + std::string(tail.c_str()) + " >>\r\n";
}

// Song time of one pass, worked out from the statements and the note lengths without rendering;
// only the progress bar uses it. music carries over from pass to pass as it does when playing.
double EstimatePassMs(const char* normalisedText, velmora::MusicState& music) {
  using velmora::TokenStream;
  TokenStream ts(normalisedText);
  double total = 0;
  // Reads the token after '='. Anything but a floating-point token is taken as a signed 32-bit
  // integer, so larger values wrap.
  auto value = [&ts] {
    ts.NextToken();
    return ts.kind == velmora::TokDouble ? ts.floatingValue
                                         : static_cast<double>(static_cast<int32_t>(ts.integerValue));
  };
  auto named = [&ts](const char* name) {
    return ts.kind == velmora::TokIdent && ts.text && !std::strcmp(ts.text, name);
  };
  // The loop expects a current token on entry and moves on at its foot, so the first one is
  // fetched here.
  ts.NextToken();
  while (ts.kind != velmora::TokEnd) {
    if (named("music_stacatto_factor")) {
      // The '=' test itself consumes a token. When it fails, that token is passed over and the
      // factor keeps its value.
      if (ts.NextToken() == '=') music.music_stacatto_factor = value();
    } else if (named("music_tempo")) {
      if (ts.NextToken() == '=') music.music_tempo = value();
    } else if (named("Play") && ts.NextToken() == '(' && ts.NextToken() == velmora::TokString) {
      // The clamp bounds the time a note can take: length 1 lasts 1000 / 5 = 200 ms at the fastest
      // and 1000 / 0.5 = 2000 ms at the slowest. It is worked out per Play call, so a music_tempo
      // assignment affects the calls after it.
      const double tempo = std::clamp(
          velmora::Setting(velmora::g_Settings.m_nTempo) * music.music_tempo / 50.0, 0.5, 5.0);
      // A string token may carry no text; it is then read as an empty melody.
      velmora::NoteReader reader(ts.text ? ts.text : "");
      velmora::Note note;
      while (reader.Next(music, &note)) total += 1000.0 * note.length / tempo;
      // Steps past the rest of the call. After Play("c", X) this reads the comma, the next line X,
      // and the loop's foot the closing bracket; after Play("c") it reads the bracket straight
      // away.
      ts.NextToken();
      if (ts.kind == ',') ts.NextToken();
    }
    ts.NextToken();
  }
  return total;
}

// A progress bar on standard error, drawn from the sequencer's pauses.
struct Progress {
  bool enabled = false;
  double totalMs = 0;     // song time of the whole render, estimated
  double passStart = 0;   // SongPosition where the current pass began
  double doneBefore = 0;  // estimated song time of the passes already rendered
  // Estimated song time of the current pass, and the most that pass can add to the bar.
  double passEstimate = 0;
  int pass = 0, passes = 1;
  // Far enough in the past that the first unforced draw gets through the 100 ms limit.
  double lastDraw = -1e9;

  void Draw(bool force) {
    const double now = velmora::MonotonicMs();
    // The pace hook can run very often; this holds drawing to about ten times a second unless
    // forced.
    if (!force && now - lastDraw < 100) return;
    lastDraw = now;
    // An estimate that is too short leaves the bar waiting at the end of this pass's share instead
    // of running into the next one.
    const double inPass = std::clamp(velmora::SongPosition - passStart, 0.0, passEstimate);
    // totalMs may have been cut down to the time limit, so the sum of the passes can exceed it.
    const double done = std::min(doneBefore + inPass, totalMs);
    // An empty song has a total of 0 and counts as complete, which avoids dividing by zero.
    const double fraction = totalMs > 0 ? done / totalMs : 1.0;
    // Half way gives filled = 15, so 15 marks, 15 dots and 50%.
    const int width = 30, filled = static_cast<int>(fraction * width);
    // The precisions cut both 30-character strings to size, so their length must match width. The
    // carriage return redraws over the same line. Times are cut to whole seconds: 95500 ms shows
    // as 1:35.
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %d:%02d of %d:%02d song time  pass %d/%d", filled,
                 "##############################", width - filled,
                 "..............................", static_cast<int>(fraction * 100),
                 static_cast<int>(done / 60000), static_cast<int>(done / 1000) % 60,
                 static_cast<int>(totalMs / 60000), static_cast<int>(totalMs / 1000) % 60,
                 pass + 1, passes);
    std::fflush(stderr);
  }
  void Clear() {
    // Blanks out the bar's line so later messages start clean; does nothing if no bar was enabled.
    if (enabled) std::fprintf(stderr, "\r%*s\r", 78, "");
  }
};

// Global because the pace hook is handed just the lead and has no other way to reach the bar's
// state.
Progress g_progress;

// Why the render stops before its end: the song ran past --max-seconds, or the output failed.
double g_limitMs = 86400e3;
// Points at main's sound file while the engine runs, without owning it; null for a text-only
// render.
velmora::OutputFile* g_sound = nullptr;
bool g_tooLong = false;

// Called from the pace hook, so the limit is noticed at the song's next pause and the song can
// overrun it slightly.
void StopWhenHopeless() {
  // The g_tooLong test makes this a one-time step, so the failure is recorded once.
  if (velmora::SongPosition > g_limitMs && !g_tooLong) {
    g_tooLong = true;
    // Keeps the sound made so far from reaching an output that cannot be taken back (a pipe).
    if (g_sound) g_sound->Fail("the song runs past --max-seconds", 0);
  }
  // The request is raised again at later pauses for as long as the cause lasts.
  if (g_tooLong || (g_sound && !g_sound->error().empty())) velmora::FlagSet(velmora::SongStopRequest);
}

// True after either cause above; main uses it to skip further passes and the tail.
bool Stopped() { return velmora::FlagTest(velmora::SongStopRequest); }

// The offline pause (output passes until the clock has caught up).
void LimitedPace(int64_t) {
  while (velmora::SongPosition - velmora::g_Audio.SongClock.load() >= 128) velmora::OutputPass();
  // Comes after the output passes so that a write error they caused stops the song at this same
  // pause.
  StopWhenHopeless();
}

// The same, then the bar.
void ProgressPace(int64_t lead) {
  // The limit and error checks stay in force with the bar on, because this hook replaces
  // LimitedPace instead of running beside it.
  LimitedPace(lead);
  g_progress.Draw(false);
}

}  // namespace

int main(int argc, char** argv) {
  // These run from 256 to 265, above the character codes and below the engine options, which start
  // at 1000.
  enum { kNotes = 256, kText, kPasses, kTail, kRate, kBits, kChannels, kVersion, kMaxSeconds, kCheck };
  // No terminating entry here: WithEngineOptions adds it after the engine options, and getopt_long
  // would stop at an earlier one.
  const std::vector<option> kOptions = velmora::tools::WithEngineOptions({
      {"notes", required_argument, nullptr, kNotes},     {"output", required_argument, nullptr, 'o'},
      {"text", required_argument, nullptr, kText},       {"passes", required_argument, nullptr, kPasses},
      {"tail", required_argument, nullptr, kTail},       {"rate", required_argument, nullptr, kRate},
      {"bits", required_argument, nullptr, kBits},       {"channels", required_argument, nullptr, kChannels},
      {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, kVersion},
      {"max-seconds", required_argument, nullptr, kMaxSeconds},
      {"check", no_argument, nullptr, kCheck},
  });

  const char* notes = nullptr;
  bool check = false;
  const char* songPath = nullptr;
  const char* textPath = nullptr;
  long passes = 1;
  std::string output;
  double tailSeconds = 2.0;
  long rate = 11025, bits = 16, channels = 2;
  // Tells a rate the user asked for from the default, which may be replaced to suit the file type.
  bool rateGiven = false;
    velmora::tools::EngineSettingsOptions settings;
  std::string settingError;

  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:h", kOptions.data(), nullptr)) != -1) {
    switch (c) {
      case kNotes: notes = optarg; break;
      case kCheck: check = true; break;
      case 'o': output = optarg; break;
      case kText: textPath = optarg; break;
      case kPasses: passes = ParseInt("passes", optarg, 1, 1000); break;
      case kTail:
        tailSeconds = velmora::tools::ParseDecimalOption("velmora-render", "tail", optarg, 0, 3600, "seconds");
        break;
      case kRate:
        // The wide range just gets the number parsed; the comparison with the four rates does the
        // real check.
        if (!velmora::tools::ParseIntIn(optarg, 0, 1000000, &rate) ||
            (rate != 8000 && rate != 11025 && rate != 22050 && rate != 44100))
          UsageError(std::string("invalid value '") + optarg + "' for --rate (expected 8000, 11025, 22050 or 44100)");
        rateGiven = true;
        break;
      case kMaxSeconds:
        // Kept in milliseconds like SongPosition: 90 becomes 90000.
        g_limitMs = 1000 * velmora::tools::ParseDecimalOption("velmora-render", "max-seconds", optarg, 1, 1e7, "seconds");
        break;
      case kBits:
        if (!velmora::tools::ParseIntIn(optarg, 8, 16, &bits) || (bits != 8 && bits != 16))
          UsageError(std::string("invalid value '") + optarg + "' for --bits (expected 8 or 16)");
        break;
      case kChannels: channels = ParseInt("channels", optarg, 1, 2); break;
      case 'h': return velmora::tools::Answer("velmora-render", kUsage);
      case kVersion: return velmora::tools::Answer("velmora-render", "velmora-render " VELMORA_VERSION "\n");
      case ':': UsageError("option '" + velmora::tools::OptionInError(c, argv) + "' needs a value");
      default:
        // Unknown options arrive here as '?', which is below the engine codes, so the call returns
        // false. A known option with a bad value returns true and fills settingError, hence the
        // second test.
        if (!velmora::tools::ParseEngineOption(c, optarg, settings, &settingError))
          UsageError("unknown option '" + velmora::tools::OptionInError(c, argv) + "'");
        if (!settingError.empty()) UsageError(settingError);
    }
  }
  // Handled before the single song path is taken, since here the remaining arguments are a list of
  // files.
  if (check) {
    if (notes || !output.empty() || textPath) UsageError("--check takes song files only");
    if (optind == argc) UsageError("--check needs at least one song file");
    int writeError = 0;
    const int found = velmora::tools::RunSongCheck(argc - optind, argv + optind, stdout, &writeError);
    // A failed write to standard output overrides the check's own result with 1.
    return velmora::tools::FinishStandardOutput("velmora-render", writeError) ? found : 1;
  }
  if (optind < argc) songPath = argv[optind++];
  // Lets standard input go through the same loading by path; the title line is then built from
  // /dev/stdin too.
  if (songPath && std::strcmp(songPath, "-") == 0) songPath = "/dev/stdin";
  // One positional argument was taken above, so whatever is left is too much.
  if (optind < argc) UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (!notes && !songPath) UsageError("a song file or --notes STRING is required");
  if (notes && songPath) UsageError("give either a song file or --notes, not both");
  if (output.empty() && !textPath) UsageError("-o OUT.wav or --text FILE is required");
  if (output.empty() && notes) UsageError("-o OUT.wav is required with --notes");
  if (textPath && !*textPath) UsageError("--text needs a file name or -");

  // An output must not replace an input or the other output, under whatever name.
  const velmora::FileIdentity soundId = velmora::IdentifyFile(output.empty() ? std::string() : output);
  // Identities are compared instead of names, so a second path to the same file is caught too.
  const velmora::FileIdentity textId = velmora::IdentifyFile(textPath ? textPath : "");
  if (songPath) {
    const velmora::FileIdentity songId = velmora::IdentifyFile(songPath);
    if (!output.empty() && velmora::SameFile(songId, soundId))
      UsageError("the output '" + output + "' is the song file itself");
    if (textPath && velmora::SameFile(songId, textId))
      UsageError(std::string("the output '") + textPath + "' is the song file itself");
  }
  if (!output.empty() && textPath && velmora::SameFile(soundId, textId))
    UsageError("-o and --text name the same file");
  const velmora::SoundFileType soundType = velmora::SoundFileTypeFor(output);
  // With .opus and no --rate, 11025 is not accepted and the render quietly uses 8000; the same
  // file with --rate 22050 is a usage error.
  if (!output.empty() && !velmora::SoundFileTakesRate(soundType, static_cast<uint32_t>(rate))) {
    if (rateGiven)
      UsageError(std::string("an ") + velmora::SoundFileTypeName(soundType) + " file cannot hold " +
                 std::to_string(rate) + " Hz (expected --rate 8000)");
    rate = 8000;
  }

  velmora::SongFileResult song;
  if (songPath) {
    song = velmora::LoadSongFile(songPath);
    // Missing text counts as a failure as well, so the song code below can rely on a non-null
    // buffer.
    if (song.error != velmora::SongFileError::None || !song.text) {
      std::fprintf(stderr, "velmora-render: cannot read '%s': %s\n", songPath,
                   velmora::DescribeSongFileError(song).c_str());
      return 1;
    }
  }

  // The engine takes the rate as an index into SampleRates, so the number in Hz is looked up
  // there.
  int rateIndex = 1;
  for (int i = 0; i < 4; ++i)
    if (velmora::SampleRates[i] == rate) rateIndex = i;
  // Codes the format as 0 for 16-bit stereo, 1 for 8-bit stereo, 2 for 16-bit mono and 3 for 8-bit
  // mono.
  const int sampleType = channels == 2 ? (bits == 16 ? 0 : 1) : (bits == 16 ? 2 : 3);

  // Both outputs are opened before the render, so that one that cannot be written costs no time;
  // each is put in place only when whole, and neither when the sound fails.
  velmora::InstallOutputCleanup();
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe for --text - is a write error, not a silent death
  velmora::OutputFile sound, text;
  // Returns the exit status so that callers can report and leave in one statement.
  auto cannotWrite = [](const velmora::OutputFile& f) {
    std::fprintf(stderr, "velmora-render: cannot write '%s': %s\n", f.path().c_str(), f.error().c_str());
    return 1;
  };
  if (!output.empty() && !sound.Open(output)) return cannotWrite(sound);
  if (textPath && !text.Open(textPath)) return cannotWrite(text);
  // A text-only render still needs a device, because the song's pauses wait on the clock that the
  // output passes move.
  std::unique_ptr<velmora::WaveOut> device;
  if (output.empty())
    device = velmora::MakeDiscardWaveOut();
  else
    device = velmora::MakeSoundFileWaveOut(&sound, soundType);
  if (!velmora::BeginOfflineRender(std::move(device), rateIndex, sampleType)) return cannotWrite(sound);
  // Set just when there is a sound file, so the stop check does not look at an unopened one.
  if (!output.empty()) g_sound = &sound;
  velmora::SetPaceHook(LimitedPace);
  // Has to follow the start of the render: the delay is snapped using the echo span, which depends
  // on the chosen rate.
  velmora::tools::ApplyEngineSettings(settings, velmora::g_Audio.EchoSpan);

  KeepTextSink pane;
  // The engine now refers to a local object, so the sink is detached again before main returns.
  velmora::SetOutputTextSink(&pane);
  velmora::ResetMusicState();
  if (notes) {
    velmora::PlayNoteString(notes);
  } else {
    // What the song thread does: MusicState is reset once, not before each pass.
    char* text = song.text.get();
    // Inside this block text is the song's buffer and hides the output file of the same name.
    const std::string title = TitleLine(songPath);
    // Changes the buffer in place, once; the estimates and the passes all read the result.
    velmora::NormaliseSongText(text);
    if (isatty(STDERR_FILENO)) {
      // A copy, so estimating does not disturb the state the song will start from.
      velmora::MusicState music = velmora::g_Music;
      std::vector<double> estimates;
      // The passes can differ in length, because tempo and staccato factors set in one carry into
      // the next through music. That is why there is one estimate per pass instead of a single
      // figure multiplied.
      for (long i = 0; i < passes; ++i) estimates.push_back(EstimatePassMs(text, music));
      for (double e : estimates) g_progress.totalMs += e;
      // A song past the limit is stopped there, so the bar measures against the limit.
      g_progress.totalMs = std::min(g_progress.totalMs, g_limitMs);
      // Short renders finish before a bar would be worth drawing.
      g_progress.enabled = g_progress.totalMs > 5000;
      g_progress.passes = static_cast<int>(passes);
      if (g_progress.enabled) velmora::SetPaceHook(ProgressPace);
      // Tested before each pass, so a stop raised in one pass keeps the next from starting.
      for (long i = 0; i < passes && !Stopped(); ++i) {
        g_progress.pass = static_cast<int>(i);
        // SongPosition runs on across passes, so the bar needs this pass's starting point.
        g_progress.passStart = velmora::SongPosition;
        g_progress.passEstimate = estimates[i];
        velmora::AppendOutputText(title.c_str());
        velmora::PlaySongScript(text);
        velmora::AppendOutputText("\r\n\r\n");
        // Adds the estimate rather than the time really played, to stay in step with totalMs,
        // which is a sum of estimates.
        g_progress.doneBefore += estimates[i];
      }
      if (g_progress.enabled) g_progress.Draw(true);
      g_progress.Clear();
    } else {
      // The same passes without the bar; the text appended must match the loop above, or the
      // output would depend on whether standard error is a terminal.
      for (long i = 0; i < passes && !Stopped(); ++i) {
        velmora::AppendOutputText(title.c_str());
        velmora::PlaySongScript(text);
        velmora::AppendOutputText("\r\n\r\n");
      }
    }
  }
  // After a stop the sound will not be kept, so the echo tail is not rendered.
  if (!Stopped()) velmora::FinishOfflineRender(tailSeconds * 1000.0);
  // Runs after a stop as well, and before Commit, so the engine is done with the sound file when
  // it is put in place.
  velmora::EndOfflineRender();
  velmora::SetOutputTextSink(nullptr);
  g_sound = nullptr;

  // Tested before the commit: the limit also marked the sound file as failed, and Commit would
  // report that as a write error instead of this message. Returning here leaves the text unwritten
  // too.
  if (g_tooLong) {
    std::fprintf(stderr, "velmora-render: the song runs past %g seconds of song time (--max-seconds); "
                 "nothing was written\n", g_limitMs / 1000);
    return 1;
  }
  // The sound goes first, so if it fails the text is not put in place either.
  if (!output.empty() && !sound.Commit()) return cannotWrite(sound);
  // The pane's text is written in one piece, and a failed write skips the commit. A sound file
  // committed just before stays in place when this fails.
  if (textPath && (!text.Write(pane.text.data(), pane.text.size()) || !text.Commit())) return cannotWrite(text);
  return 0;
}
