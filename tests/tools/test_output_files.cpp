// How the tools write their outputs and read their inputs, one row per case: devices and FIFOs
// written in place, links followed, outputs that are inputs refused, failures that leave the old
// file whole and no temporary file behind, modes kept, and inputs read within their bounds.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* name;
  const char* setup;    // shell lines run first in the row's folder (must succeed)
  const char* command;  // $R velmora-render, $C cpz, $T tanrik-compose, $AS runs as an unprivileged user when root
  int status;
  const char* err;    // expected within stderr
  const char* check;  // shell lines that must succeed afterwards
};

// $LEFT lists what a row left in its folder beyond the song files and the captured output.
// $VMLIMIT bounds the memory a tool may take (not under AddressSanitizer, which reserves much).
// $FULL is a full device: a node of the row's own when we may make one, so that a tool that
// replaces devices cannot harm the system's /dev/full.
#define CAT_DONE "for i in $(seq 200); do test -e got.done && break; sleep 0.1; done; test -e got.done"
const Row kRows[] = {
    {"device node", "mknod node c 1 3 2>/dev/null || ln -s /dev/null node", "$R song.CPP -o node", 0, "",
     "test -c node"},
    {"device node, cpz", "mknod node c 1 3 2>/dev/null || ln -s /dev/null node", "$C unpack song.CPZ node", 0, "",
     "test -c node"},
    // The reader says when it has written all it read: a busy machine may take its time.
    {"FIFO", "mkfifo fifo; ( (timeout 20 cat fifo > got; touch got.done) &)", "$R song.CPP -o fifo", 0, "",
     "test -p fifo && $R song.CPP -o plain.wav && " CAT_DONE " && cmp got plain.wav"},
    {"FIFO, text", "mkfifo fifo; ( (timeout 20 cat fifo > got; touch got.done) &)", "$R song.CPP --text fifo", 0, "",
     "test -p fifo && " CAT_DONE " && grep -q '<< song >>' got"},
    // /dev/stdout leads through /proc to a pipe, which has no name of its own to replace.
    {"/dev/stdout a pipe, cpz", "", "$C unpack song.CPZ /dev/stdout | cat > got", 0, "", "cmp got song.CPP"},
    {"/dev/stdout a pipe, text", "", "$R song.CPP --text /dev/stdout | cat > got", 0, "",
     "grep -q '<< song >>' got"},
    {"/dev/stdout a pipe, sound", "", "$R song.CPP -o /dev/stdout | cat > got", 0, "",
     "$R song.CPP -o plain.wav && cmp got plain.wav"},
    {"/dev/stdout a file", "", "$C unpack song.CPZ /dev/stdout > got", 0, "", "cmp got song.CPP"},
    // Standard output is written where the shell left it: after what is there, appended with >>.
    {"/dev/stdout appended", "echo keep > log", "$C unpack song.CPZ /dev/stdout >> log", 0, "",
     "test \"$(head -n 1 log)\" = keep && tail -c +6 log | cmp - song.CPP"},
    {"/dev/stdout after earlier output", "", "(echo first; $C unpack song.CPZ /dev/stdout; echo last) > log", 0, "",
     "test \"$(head -n 1 log)\" = first && test \"$(tail -n 1 log)\" = last"},
    {"/dev/fd/3 appended, text", "echo keep > log", "$R song.CPP --text /dev/fd/3 3>>log", 0, "",
     "test \"$(head -n 1 log)\" = keep && grep -q '<< song >>' log"},
    {"- appended, sound", "echo previous > app.wav", "$R song.CPP -o - >> app.wav", 0, "",
     "$R song.CPP -o plain.wav && tail -c +10 app.wav | cmp - plain.wav"},
    {"- after earlier output, sound", "", "(printf BEFORE; $R song.CPP -o -; printf AFTER) > both", 0, "",
     "$R song.CPP -o plain.wav && test \"$(head -c 6 both)$(tail -c 5 both)\" = BEFOREAFTER && "
     "tail -c +7 both | head -c $(stat -c %s plain.wav) | cmp - plain.wav"},
    // Cut short by another program while it is unpacked: a read error, as a short file is, and
    // nothing left behind. The reader waits for the first bytes, so the unpack has begun.
    {"input cut short during the unpack, cpz",
     "head -c 7500000 /dev/urandom | base64 -w 76 > big.txt && $C pack big.txt big.CPZ && rm big.txt",
     "set -o pipefail; $C unpack big.CPZ - | (head -c 1 >/dev/null; truncate -s 1000 big.CPZ; cat >/dev/null)", 1,
     "cannot read 'big.CPZ': it was cut short while it was read", "test \"$LEFT\" = big.CPZ"},
    {"descriptor not open", "", "$R song.CPP --text /dev/fd/7", 1, "cannot write '/dev/fd/7': Bad file descriptor", ""},
    {"-o and --text into one pipe", "", "set -o pipefail; $R song.CPP -o - --text - | cat > got", 2,
     "name the same file", "test ! -s got"},
    {"name as long as a folder takes", "", "$C unpack song.CPZ $(printf 'a%.0s' $(seq 251)).txt", 0, "",
     "cmp a*.txt song.CPP && test \"$LEFT\" = \"$(printf 'a%.0s' $(seq 251)).txt\""},
    {"symlink", "echo old > real.wav; ln -s real.wav link.wav", "$R song.CPP -o link.wav", 0, "",
     "test -L link.wav && test \"$(head -c 4 real.wav)\" = RIFF"},
    {"dangling symlink", "ln -s new.CPP link.CPP", "$C unpack song.CPZ link.CPP", 0, "",
     "test -L link.CPP && cmp new.CPP song.CPP"},
    {"same file, unpack", "cp song.CPZ x.CPZ", "$C unpack x.CPZ x.CPZ", 2, "is the input", "cmp x.CPZ song.CPZ"},
    {"same file, pack by hard link", "cp song.CPP x.CPP; ln x.CPP y.CPZ", "$C pack x.CPP y.CPZ", 2, "is the input",
     "cmp x.CPP song.CPP"},
    {"same file, text over the song", "cp song.CPP x.CPP", "$R x.CPP --text x.CPP", 2, "is the song file itself",
     "cmp x.CPP song.CPP"},
    {"same file, -o and --text", "", "$R song.CPP -o out --text out", 2, "name the same file",
     "test ! -e out && test -z \"$LEFT\""},
    {"full disk, device", "", "$R song.CPP -o $FULL", 1, "': write failed: No space left on device",
     "test -c $FULL && test -z \"$LEFT\""},
    {"full disk, text device", "", "$R song.CPP --text $FULL", 1, "write failed: No space left on device",
     "test -c $FULL"},
    {"full disk, file keeps its old text", "printf 'old text' > pane.txt",
     "trap '' XFSZ; ulimit -f 4; $R song.CPP --passes 50 --text pane.txt", 1, "write failed: File too large",
     "test \"$(cat pane.txt)\" = 'old text' && test \"$LEFT\" = pane.txt"},
    {"sound fails, text not written", "printf 'old text' > pane.txt", "$R song.CPP -o $FULL --text pane.txt", 1,
     "No space left on device", "test \"$(cat pane.txt)\" = 'old text' && test \"$LEFT\" = pane.txt"},
    {"standard output full", "", "$C info song.CPZ >$FULL", 1, "No space left on device", ""},
    {"standard output closed", "", "$C info song.CPZ >&-", 1, "write error", ""},
    // A lost report is a failure even when it fills stdio's buffer exactly (4096 bytes: 11 phrases
    // of a seed) or holds only notes.
    {"standard output full, compose", "", "$T --seed 1 --phrases 3934 >$FULL", 1,
     "tanrik-compose: write error: No space left on device", ""},
    {"standard output full, check", "python3 -c \"print('\\\"' + 'x' * 100 + '\\\";')\" > w.CPP",
     "$R --check w.CPP >$FULL", 1, "velmora-render: write error: No space left on device",
     "$R --check w.CPP | grep -q ': note: '"},
    {"read-only folder", "mkdir ro; echo old > ro/out.wav; chmod 555 ro", "$AS $R song.CPP -o ro/out.wav", 1,
     "cannot write 'ro/out.wav': cannot create a file in its folder: Permission denied",
     "test \"$(cat ro/out.wav)\" = old && test -z \"$(ls -A ro | grep -v '^out.wav$')\""},
    {"signal INT", "echo old > out.wav",
     "set -m; $R song.CPP --passes 1000 --rate 44100 -o out.wav --text pane.txt & p=$!; sleep 1; kill -INT $p; "
     "(sleep 20; kill -9 $p 2>/dev/null) & wait $p",
     130, "", "test \"$(cat out.wav)\" = old && test \"$LEFT\" = out.wav"},
    {"signal TERM", "echo old > out.CPP",
     "$R song.CPP --passes 1000 --rate 44100 -o out.wav & p=$!; sleep 1; kill -TERM $p; "
     "(sleep 20; kill -9 $p 2>/dev/null) & wait $p",
     143, "", "test \"$LEFT\" = out.CPP"},
    {"a file named OUT.part is the user's", "echo mine > out.wav.part", "$R song.CPP -o out.wav", 0, "",
     "test \"$(cat out.wav.part)\" = mine && test \"$(head -c 4 out.wav)\" = RIFF"},
    {"mode kept, render", "echo old > out.wav; chmod 640 out.wav", "$R song.CPP -o out.wav", 0, "",
     "test \"$(stat -c %a out.wav)\" = 640"},
    {"mode kept, cpz", "echo old > out.CPP; chmod 600 out.CPP", "$C unpack song.CPZ out.CPP", 0, "",
     "test \"$(stat -c %a out.CPP)\" = 600 && cmp out.CPP song.CPP"},
    {"umask, cpz", "", "umask 077; $C pack song.CPP new.CPZ", 0, "", "test \"$(stat -c %a new.CPZ)\" = 600"},
    {"umask, render", "", "umask 027; $R song.CPP -o new.wav --text new.txt", 0, "",
     "test \"$(stat -c %a new.wav) $(stat -c %a new.txt)\" = '640 640'"},
    // Inputs: read within what the format can hold, pipes to their end.
    {"info on an endless device", "", "$VMLIMIT; $C info /dev/zero", 1, "larger than a CPZ file can hold", ""},
    // All zeros: a stored empty text, as the reader takes it; the length is measured, not read.
    {"info on a 3 GiB file", "truncate -s 3G big.CPZ", "$VMLIMIT; $C info big.CPZ", 0, "",
     "grep -q 'file length:  3221225472' stdout && grep -q 'method:       0' stdout"},
    {"unpack of 5 GiB", "truncate -s 5G big.CPZ", "$VMLIMIT; $C unpack big.CPZ out.CPP", 1,
     "larger than a CPZ file can hold", "test ! -e out.CPP"},
    {"pack of 5 GiB", "truncate -s 5G big.CPP", "$VMLIMIT; $C pack big.CPP out.CPZ", 1,
     "larger than a CPZ file can hold", "test ! -e out.CPZ"},
    {"song from a pipe", "", "cat song.CPP | $R /dev/stdin --text -", 0, "", "grep -q '<< stdin >>' stdout"},
    {"CPZ from a pipe", "", "cat song.CPZ | $C unpack /dev/stdin out.CPP", 0, "", "cmp out.CPP song.CPP"},
    {"- is standard input and output, cpz", "", "cat song.CPP | $C pack - - | $C unpack - - > got", 0, "",
     "cmp got song.CPP"},
    {"- is standard input, render", "", "cat song.CPZ | $R - --text -", 0, "", "grep -q '<< stdin >>' stdout"},
    // Standard input has no name to tell a CPZ file by: its header does.
    {"CPZ on standard input is expanded", "", "$R - --text - < song.CPZ", 0, "",
     "$R song.CPP --text plain.txt && tail -n +2 stdout | cmp - <(tail -n +2 plain.txt)"},
    {"CPZ on standard input, check", "", "$R --check - < song.CPZ", 0, "", "test ! -s stdout"},
    {"cut CPZ on standard input", "head -c 300 song.CPZ > cut.CPZ", "$R - --text - < cut.CPZ", 1,
     "cannot read '/dev/stdin': damaged CPZ file: shorter than its header says", ""},
    {"- is standard input, check", "", "printf 'Play(\"c\");' | $R --check -", 1, "",
     "grep -q \"^-:1:7: warning: 'c' is a rest\" stdout"},
    // A render that cannot end is refused and leaves nothing.
    {"endless note", "",
     "$R --notes \"w$(printf '.%.0s' $(seq 1800))C\" -o inf.wav --text inf.txt --max-seconds 30", 1,
     "--max-seconds", "test -z \"$LEFT\""},
    // A report that cannot be written is a failure, --help's and --version's too.
    {"help into a full device, render", "", "$R --help >$FULL", 1, "write error: No space left on device", ""},
    {"version into a full device, cpz", "", "$C --version >$FULL", 1, "write error: No space left on device", ""},
    {"help into a full device, compose", "", "$T --help >$FULL", 1, "write error: No space left on device", ""},
    {"help into a full device, play", "", "velmora-play --help >$FULL", 1, "write error: No space left on device",
     ""},
    // A loop of links names no file: refused as the shell's > refuses it, and the links stay.
    {"symlink loop", "ln -s b a; ln -s a b", "$R song.CPP -o a", 1, "Too many levels of symbolic links",
     "test -L a && test -L b"},
    // A FIFO is opened once: a second open loses what the writer sent before it, or kills the writer.
    // (The sanitizer build's leak check cannot run under a tracer.)
    {"FIFO read once, unpack", "mkfifo fifo",
     "(timeout 20 cat song.CPZ > fifo &); ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=openat -o opens $C unpack fifo out.CPP", 0, "",
     "test \"$(grep -c '\"fifo\"' opens)\" = 1 && cmp out.CPP song.CPP"},
    {"endless note into a pipe", "",
     "set -o pipefail; $R --notes \"w$(printf '.%.0s' $(seq 1800))C\" -o - --max-seconds 30 | wc -c > n", 1,
     "nothing was written", "test \"$(cat n)\" = 0"},
};

#if defined(__SANITIZE_ADDRESS__)
const char kMemoryLimit[] = ":";
#else
const char kMemoryLimit[] = "ulimit -v 1000000";
#endif

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class OutputFiles : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora_output_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms(0755));
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "songs/Twinkle.CPP", dir_ / "song.CPP");
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "songs/Twinkle.CPZ", dir_ / "song.CPZ");
    full_ = "/dev/full";
    if (geteuid() == 0 && std::system(("mknod '" + (dir_ / "full").string() + "' c 1 7 2>/dev/null").c_str()) == 0)
      full_ = (dir_ / "full").string();
  }
  void TearDown() override {
    std::system(("chmod -R u+w '" + dir_.string() + "' 2>/dev/null").c_str());
    fs::remove_all(dir_);
  }
  // Runs lines in the folder with the tools named; returns the exit status. The tools are found
  // through PATH, so that $R and the others stay one word wherever the build folder is.
  int Shell(const std::string& lines) {
    const std::string tools = std::string(VELMORA_BINARY_DIR) + "/tools";
    const std::string script = "cd '" + dir_.string() + "' && PATH='" + tools +
                               "':\"$PATH\" && R=velmora-render C=cpz T=tanrik-compose AS='" + (geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "") +
                               "' FULL='" + full_ + "' VMLIMIT='" + kMemoryLimit + "' && LEFT=\"$(ls -A | grep -v -x -e song.CPP -e song.CPZ -e stdout -e stderr -e full | "
                               "tr '\\n' ' ' | sed 's/ $//')\" && " + lines;
    const std::string cmd = "bash -c '" + Quote(script) + "'";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  static std::string Quote(const std::string& s) {
    std::string q;
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q;
  }
  fs::path dir_;
  std::string full_;
};

TEST_P(OutputFiles, Case) {
  const Row& r = GetParam();
  if (*r.setup) {
    ASSERT_EQ(Shell(r.setup), 0) << r.setup;
  }
  const int status = Shell(std::string("(") + r.command + ") >stdout 2>stderr");
  const std::string err = Slurp(dir_ / "stderr");
  EXPECT_EQ(status, r.status) << err;
  EXPECT_NE(err.find(r.err), std::string::npos) << err;
  if (*r.check) {
    std::string left;
    for (const auto& e : fs::directory_iterator(dir_)) left += e.path().filename().string() + " ";
    EXPECT_EQ(Shell(r.check), 0) << r.check << "\nin the folder: " << left;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, OutputFiles, testing::ValuesIn(kRows), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
