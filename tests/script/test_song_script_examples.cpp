// The example songs in songs/: each CPZ holds its CPP's text, every Play statement has no more
// syllables than notes (none is lost), and a pass shows its title lines and plays for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/note_reader.h"
#include "script/song_file.h"
#include "script/song_script.h"
#include "script/token_stream.h"
#include "tests/engine/sound.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The directory iterator gives files in no set order, so the sort keeps failures in the same order
// from run to run. The extension match is case-sensitive: only ".CPP" counts.
std::vector<fs::path> Songs() {
  std::vector<fs::path> songs;
  for (const auto& e : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "songs"))
    if (e.path().extension() == ".CPP") songs.push_back(e.path());
  std::sort(songs.begin(), songs.end());
  return songs;
}

TEST(ExampleSongs, AtLeastFive) { EXPECT_GE(Songs().size(), 5u); }

TEST(ExampleSongs, CompressedCopyHoldsTheSameText) {
  for (const fs::path& cpp : Songs()) {
    fs::path cpz = cpp;
    cpz.replace_extension(".CPZ");
    // A song without a compressed copy is passed over, not failed.
    if (!fs::exists(cpz)) continue;
    const SongFileResult a = LoadSongFile(cpp.c_str()), b = LoadSongFile(cpz.c_str());
    ASSERT_EQ(a.error, SongFileError::None) << cpp;
    ASSERT_EQ(b.error, SongFileError::None) << cpz;
    EXPECT_EQ(std::string(a.text.get(), a.length), std::string(b.text.get(), b.length)) << cpz;
  }
}

TEST(ExampleSongs, NoSyllableIsLost) {
  for (const fs::path& path : Songs()) {
    SongFileResult song = LoadSongFile(path.c_str());
    ASSERT_EQ(song.error, SongFileError::None) << path;
    NormaliseSongText(song.text.get());
    TokenStream ts(song.text.get());
    // One MusicState serves all the Play statements of a song, so it is declared outside the loop.
    MusicState music;
    int plays = 0;
    for (ts.NextToken(); ts.kind != TokEnd; ts.NextToken()) {
      if (ts.kind != TokIdent || std::string(ts.text) != "Play") continue;
      ASSERT_EQ(ts.NextToken(), '(') << path;
      ASSERT_EQ(ts.NextToken(), TokString) << path;
      // Copied because the lyrics string read below replaces ts.text.
      const std::string notes = ts.text;
      NoteReader reader(notes.c_str());
      Note note;
      int count = 0;
      while (reader.Next(music, &note)) ++count;
      EXPECT_GT(count, 0) << path << ": " << notes;
      ++plays;
      // Without a comma the second NextToken is not called. The statement has been counted by
      // then, so a Play without lyrics still adds to plays.
      if (ts.NextToken() != ',' || ts.NextToken() != TokString) continue;
      const std::string lyrics = FormatSongText(ts.text);
      int syllables = 0;
      for (size_t at = 0; at < lyrics.size();) {
        // find gives npos when no NUL is left, and min turns that into the text's end, so an
        // unterminated last syllable counts too. "Twin", NUL, "kle", NUL is 9 bytes: at goes 0, 5,
        // 9 and two syllables are counted.
        const size_t end = std::min(lyrics.find('\0', at), lyrics.size());
        if (end == at) break;  // an empty syllable ends them
        ++syllables;
        at = end + 1;
      }
      EXPECT_LE(syllables, count) << path << ": " << notes;
      // At most one note may go without a syllable: 8 notes take 7 or 8.
      EXPECT_GE(syllables, count - 1) << path << ": " << notes;
    }
    EXPECT_GE(plays, 4) << path;
  }
}

TEST(ExampleSongs, OnePassShowsAndPlays) {
  for (const fs::path& path : Songs()) {
    SongFileResult song = LoadSongFile(path.c_str());
    test::CollectSink sink;
    SetOutputTextSink(&sink);
    std::vector<uint8_t> bytes;
    BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, 0);
    ResetPlayerSettings(g_Audio.EchoSpan);
    PlaySongScript(song.text.get());
    const double played = SongPosition;
    EndOfflineRender();
    // The sink lives for one turn of the loop, so it is unhooked before it is destroyed.
    SetOutputTextSink(nullptr);
    EXPECT_GT(played, 20000) << path;
    EXPECT_LT(played, 300000) << path;
    EXPECT_GT(sink.text.size(), 100u) << path;
  }
}

}  // namespace
}  // namespace velmora
