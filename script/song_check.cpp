/*
 * Runs the song interpreter over a script and turns what it reports into findings that carry a
 * file offset, line, column and message. Checker is handed to the interpreter and to a NoteReader
 * as their observer; their callbacks arrive in reading order and share the token positions that
 * the scanner's events set. Those positions refer to a copy of the text with the bytes 5 taken
 * out, so Add and Subject map them back to the text as written. CheckSongText runs one Checker per
 * text and then lets Place sort the findings and count lines, which needs the whole set.
 * CheckSongFile loads the file first and puts a loading error ahead of the rest.
 */
#include "script/song_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/note_reader.h"
#include "engine/play_state.h"
#include "platform/text_encoding.h"
#include "script/song_file.h"
#include "script/song_script.h"
#include "script/token_stream.h"

namespace velmora {

namespace {

constexpr size_t kSubjectLimit = 24;  // bytes of a token quoted in a message

const char* const kStatementNames[] = {"Play", "music_tempo", "music_stacatto_factor"};

// Edit distance with transpositions, ignoring case: how close a misspelt name is.
size_t Distance(std::string_view a, std::string_view b) {
  // Three rows of the table are enough: cur is row i, prev row i - 1 and prev2 row i - 2, which a
  // swapped pair needs. For "Paly" against "Play", at i = 3 and j = 3 the letters cross over, so
  // the cost is prev2[1] + 1 = 0 + 1 = 1, where two substitutions would cost 2.
  std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = low(a[i - 1]) == low(b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
    }
    // The two swaps move each row one step back and leave the oldest in cur, to be overwritten.
    // The latest row is therefore in prev when the loop ends, and also when a is empty and the
    // loop never runs.
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The statement name the player knows that name is a slip of, or nullptr.
const char* Suggestion(std::string_view name) {
  const char* best = nullptr;
  size_t bestDistance = 0;
  for (const char* known : kStatementNames) {
    // Longer names allow more slips: 1 for the 4 letters of "Play", 2 for the 11 of "music_tempo",
    // 4 for the 21 of "music_stacatto_factor".
    const size_t length = std::strlen(known), limit = 1 + length / 6;
    // The distance is at least the difference in length, so such a name cannot pass the limit and
    // the table is spared. The sums avoid a subtraction that would wrap around in size_t.
    if (name.size() + limit < length || length + limit < name.size()) continue;
    const size_t d = Distance(name, known);
    // The strict comparison lets the earlier name in the list win a tie.
    if (d <= limit && (!best || d < bestDistance)) best = known, bestDistance = d;
  }
  return best;
}

// %g keeps six significant digits and drops trailing zeros, so 120.0 reads "120" in a message.
std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

const char* What(const char* name) {
  return std::strcmp(name, "music_tempo") == 0 ? "the tempo" : "the staccato factor";
}

// Good for one Run: the pass changes text_ in place and Run moves the findings out. Positions held
// here are offsets in the normalised text unless a comment says otherwise, and the callbacks rely
// on the scanner having announced the current token through Scanned first.
class Checker final : public ScriptObserver, public NoteObserver {
 public:
  // The text is cut at its first NUL, where the script ends for the player. The view is not a
  // copy, so the caller's text must outlive the Checker. The encoding is settled here, before the
  // pass alters text_.
  explicit Checker(std::string_view original) : original_(original.substr(0, original.find('\0'))) {
    text_.assign(original_.begin(), original_.end());
    text_.push_back('\0');
    western_ = SongEncodingOf(text_.data()) == SongEncoding::Western;
    // The normalisation removes every byte 5; remember where, to map positions back.
    size_t removed = 0;
    // Stores where the byte after each removed one ends up: for "a", 5, "b", 5, "c" the removed
    // bytes stand at 1 and 3 and the entries are 1 - 0 = 1 and 3 - 1 = 2. The entries never
    // decrease, which the binary search in Original needs.
    for (size_t i = 0; i < original_.size(); ++i)
      if (original_[i] == 5) removed_.push_back(i - removed++);
  }

  std::vector<Finding> Run() {
    // The music state is global, so it is put back after the pass and nothing the script sets
    // outlasts the check.
    const MusicState saved = g_Music;
    PlaySongScript(text_.data(), this);
    g_Music = saved;
    // Comes after the pass because it reports offsets in text_, which agree with removed_ only
    // once the text has been normalised.
    if (western_) NotUtf8();
    return std::move(findings_);
  }

  // ---- scanner ----
  void Scanned(ScanEvent event, int32_t position) override {
    const size_t at = static_cast<size_t>(position);
    switch (event) {
      case ScanEvent::TokenStart:
        // Keeps two token starts, as PlayWithout may have to point at the token before the one
        // just read. Where a token ends is not recorded here: the interpreter callbacks take it
        // from ts.position.
        previous_ = current_;
        current_ = at;
        break;
      case ScanEvent::StringTooLong: {
        // A literal of exactly 130 characters loses only its closing quote, which ended it anyway.
        if (text_[at] == '"' && text_[at - 1] != '\\') break;
        const std::string s = Subject(at, at + 1);
        Add(FindingLevel::Warning, at, s,
            "a string holds at most 130 bytes: " + QuoteBytes(s) +
                " is dropped and what follows is read as script, not as part of the string");
        break;
      }
      case ScanEvent::StringUnclosed:
        Add(FindingLevel::Warning, at, "\"",
            "'\"' opens a string that is never closed: the rest of the file is inside it");
        break;
      case ScanEvent::StringEndedBy255: {
        const std::string s = Subject(at, at + 1);
        Add(FindingLevel::Warning, at, s,
            QuoteBytes(s) + " (the letter \xC3\xBF in the Western code page) ends the string for the player, as "
                            "a closing quote would: what follows is read as script");
        break;
      }
      case ScanEvent::CommentUnclosed: {
        const std::string s = Subject(at, at + 2);
        Add(FindingLevel::Warning, at, s,
            QuoteBytes(s) + " opens a comment that is never closed: the rest of the file is skipped");
        break;
      }
    }
  }

  // ---- interpreter ----
  void Ignored(const TokenStream& ts) override {
    // Comes before the early return because the ',' and the digits it looks for are not
    // identifiers and would never reach it below.
    DecimalComma(ts);
    if (ts.kind != TokIdent || !ts.text) return;
    const std::string s = TokenSubject(ts);
    std::string message = QuoteBytes(s) + " starts no statement and is skipped";
    if (const char* known = Suggestion(ts.text)) {
      message += std::string("; did you mean '") + known + "'";
      // The player's name keeps an old misspelling that writers tend to correct.
      if (std::strcmp(known, "music_stacatto_factor") == 0 && std::strstr(ts.text, "ccato"))
        message += ", the player's spelling";
      message += "?";
    }
    Add(FindingLevel::Warning, Start(ts), s, message);
  }

  void WithoutEquals(const char* name, const TokenStream& ts) override {
    // With no further token, current_ still marks the name itself, so the name's own length gives
    // the end of the quoted part.
    if (ts.kind == TokEnd) {
      const std::string s = Subject(current_, current_ + std::strlen(name));
      Add(FindingLevel::Warning, current_, s,
          QuoteBytes(s) + " ends the file without '=': " + What(name) + " stays as it was");
      return;
    }
    const std::string s = TokenSubject(ts);
    Add(FindingLevel::Warning, Start(ts), s,
        QuoteBytes(s) + " is skipped: '" + name + "' needs '=' before its value, so " + What(name) +
            " stays as it was");
  }

  void Assigned(const char* name, const TokenStream& ts, double value) override {
    const bool number = ts.kind == TokInt || ts.kind == TokDouble;
    // Remembers where the number begins and ends, so that DecimalComma can tell whether the next
    // ignored tokens touch it.
    if (number) assigned_ = {name, current_, static_cast<size_t>(ts.position), value, false};
    if (number && std::isfinite(value) && value > 0) return;
    // When the file ends here the latest token is the '=', and that one byte is quoted.
    const size_t at = ts.kind == TokEnd ? current_ : Start(ts);
    const std::string s = ts.kind == TokEnd ? Subject(at, at + 1) : TokenSubject(ts);
    std::string message;
    if (!number) {
      const std::string latest = std::string(name) + " takes the latest integer read before it instead (" +
                                 Number(value) + ")";
      if (ts.kind == TokEnd)
        message = QuoteBytes(s) + " ends the file before a value: " + latest;
      else if (ts.kind == '-' || ts.kind == '+')
        message = QuoteBytes(s) + " is not part of the number: " + latest + " and the number after it is skipped";
      else
        message = QuoteBytes(s) + " is not a number: " + latest;
    }
    std::string problem;
    const bool tempo = std::strcmp(name, "music_tempo") == 0;
    // Tested before the sign because NaN compares false with zero and would slip past value <= 0.
    if (!std::isfinite(value))
      problem = std::string("is not a finite number, so ") +
                (tempo ? "the notes play at the fastest tempo" : "every note sounds for its whole length");
    else if (value <= 0)
      problem = std::string("is not above zero, so ") +
                (tempo ? "the notes play at the slowest tempo" : "every note without '(' is silent");
    // A number has no message yet, so the problem forms the whole sentence: "music_tempo = 0"
    // gives "'0' sets music_tempo to 0, which is not above zero, so the notes play at the slowest
    // tempo". For anything else the integer taken instead may be bad as well, and the problem is
    // appended after a semicolon.
    if (!problem.empty()) {
      if (message.empty())
        message = QuoteBytes(s) + " sets " + name + " to " + Number(value) + ", which " + problem;
      else
        message += "; " + Number(value) + " " + problem;
    }
    if (!message.empty()) Add(FindingLevel::Warning, at, s, message);
  }

  void PlayWithout(PlayPart part, const TokenStream& ts) override {
    const bool end = ts.kind == TokEnd;
    const size_t before = end ? current_ : previous_;  // the token the part should follow
    if (part == PlayPart::Paren) {
      // Four bytes are the length of "Play", the token that should have been followed by '('.
      const std::string play = Subject(before, before + 4);
      std::string message = QuoteBytes(play) + " is not followed by '(': nothing is played";
      if (!end) message += " and " + QuoteBytes(TokenSubject(ts)) + " after it is skipped";
      Add(FindingLevel::Warning, before, play, message);
      return;
    }
    const char* what = part == PlayPart::Notes ? "this Play plays nothing" : "the notes play without lyrics";
    const char* mark = part == PlayPart::Notes ? "(" : ",";
    if (end) {
      Add(FindingLevel::Warning, before, mark, QuoteBytes(mark) + " ends the file: " + what);
      return;
    }
    const std::string s = TokenSubject(ts);
    Add(FindingLevel::Warning, Start(ts), s,
        QuoteBytes(s) + " after '" + mark + "' is not a string: it is skipped and " + what);
  }

  // One past the opening quote, so that adding an offset within the note string gives a place in
  // text_.
  void NoteString(const TokenStream& ts) override { notesStart_ = Start(ts) + 1; }

  // A string or an identifier is reported here; other kinds of token pass without a finding.
  void AfterNoteString(const TokenStream& ts) override {
    if (ts.kind == TokString) {
      const std::string s = TokenSubject(ts);
      Add(FindingLevel::Warning, Start(ts), s,
          QuoteBytes(s) + " follows the note string without ',': its lyrics are dropped and it is not shown");
    } else if (ts.kind == TokIdent) {
      const std::string s = TokenSubject(ts);
      Add(FindingLevel::Warning, Start(ts), s,
          QuoteBytes(s) + " stands where ')' or ',' should follow the note string, and is skipped");
    }
  }

  void Lyrics(const TokenStream& ts) override {
    lyricsStart_ = Start(ts) + 1;
    // The length of the literal as written, escapes included, unlike the length Play receives for
    // the formatted lyrics.
    lyricsLength_ = ts.text ? std::strlen(ts.text) : 0;
    // The formatting events of this literal have already been collected, but they are judged only
    // in Play, once the notes are known. Moving them aside keeps them apart from events of later
    // strings, and the swap lets both lists keep their storage.
    lyricsEvents_.swap(formatEvents_);
    formatEvents_.clear();
  }

  void TextLine(const TokenStream& ts, const std::string& shown) override {
    const size_t base = Start(ts) + 1;
    bool firstNul = true;
    for (const auto& [event, offset] : formatEvents_) {
      const size_t at = base + offset;
      switch (event) {
        case FormatEvent::HiddenToEnd: Unclosed(at, "text line"); break;
        case FormatEvent::BackslashAtEnd: TrailingBackslash(at); break;
        case FormatEvent::Wrapped: {
          char32_t code;
          // In a UTF-8 script the 80th character may take several bytes, and all of them are
          // quoted. In the Western code page, or where no sequence is found, it is one byte.
          const size_t n = ts.text && !western_ ? Utf8SequenceAt(ts.text, offset, &code) : 0;
          const std::string s = Subject(at, at + std::max<size_t>(n, 1));
          Add(FindingLevel::Note, at, s,
              QuoteBytes(s) + " is the 80th character of the player's line: the line breaks after it");
          break;
        }
        case FormatEvent::SyllableEnd:
          // Only the first end of a syllable can hide anything, and only if text follows its NUL.
          // For "ab", NUL, "cd" the test is 2 + 1 < 5 and a warning follows; for "ab", NUL it is 3
          // < 3 and nothing is lost.
          if (firstNul && shown.find('\0') + 1 < shown.size()) {
            const std::string s = Subject(at, at + 2);
            Add(FindingLevel::Warning, at, s, QuoteBytes(s) + " ends what the text line shows: the rest of it is hidden");
          }
          firstNul = false;
          break;
      }
    }
    formatEvents_.clear();
  }

  void Formatted(FormatEvent event, size_t offset) override { formatEvents_.emplace_back(event, offset); }

  // Reads the notes with its own NoteReader, whose callbacks fill noteChars_ and
  // secondAccidentals_. Both lists must be complete before the rests are judged and before
  // CheckLyrics sets syllables against notes.
  bool Play(const char* notes, const char* lyrics, size_t lyricsLength) override {
    notes_ = notes;
    noteChars_.clear();
    secondAccidentals_.clear();
    MusicState music = g_Music;  // the reader keeps octave and length here; no finding depends on them
    NoteReader reader(notes);
    reader.SetObserver(this);
    Note note;
    // The body is empty because the observer callbacks do the work. The end is tested before each
    // Next, so an empty string reads no note.
    while (*reader.position() != '\0' && reader.Next(music, &note)) {
    }
    for (const auto& [offset, pitched] : noteChars_) {
      if (pitched) continue;
      const char c = notes[offset];
      if (c == 'R' || c == 'r') continue;
      // SecondAccidental has already reported these characters, and a second finding for the same
      // place would only repeat it.
      if (std::find(secondAccidentals_.begin(), secondAccidentals_.end(), offset) != secondAccidentals_.end())
        continue;
      const size_t at = notesStart_ + offset;
      const std::string s = Subject(at, at + 1);
      // Lower-case e is left out of the list: PrefixAtEnd counts it among the octave and length
      // marks.
      if (std::strchr("abcdfg", c))
        Add(FindingLevel::Warning, at, s,
            QuoteBytes(s) + " is a rest, not the note " + static_cast<char>(c - 'a' + 'A') +
                ": notes are the capitals A to G");
      else
        Add(FindingLevel::Warning, at, s,
            QuoteBytes(s) + " is a rest: only A to G sound (R is the usual rest)");
    }
    if (lyrics) CheckLyrics(lyrics, lyricsLength);
    lyricsEvents_.clear();
    // Events that no Lyrics or TextLine call took must not be measured from the start of a later
    // string.
    formatEvents_.clear();
    return false;
  }

  // ---- note reader ----
  void NoteCharacter(const char* at, bool pitched) override { noteChars_.emplace_back(at - notes_, pitched); }

  void SecondAccidental(const char* at) override {
    const size_t offset = static_cast<size_t>(at - notes_);
    // Noted so that Play does not report the same character again as a plain rest.
    secondAccidentals_.push_back(offset);
    const size_t where = notesStart_ + offset;
    const std::string s = Subject(where, where + 1);
    // The two characters before it are the note and its first accidental: in "C##" the second '#'
    // is quoted as coming after 'C#'. At least two characters must therefore precede this one.
    Add(FindingLevel::Warning, where, s,
        QuoteBytes(s) + " after '" + std::string(at - 2, 2) + "' is a second accidental: it is read as a rest");
  }

  void PrefixAtEnd(const char* from) override {
    const size_t offset = static_cast<size_t>(from - notes_);
    const size_t at = notesStart_ + offset;
    const std::string s = Subject(at, at + std::strlen(from));
    // Octave and length carry over to the next Play: the generator ends phrases this way on purpose.
    // An accent, a legato, waveform or meter mark at the end is lost, as the player skips it.
    const bool carriesOver = std::strspn(from, "0123456789whqest.") == std::strlen(from);
    // The span covers the whole rest of the string only if each character is an octave or length
    // mark: "5q" gives 2 of 2 and a note, while one other character among them makes it a warning.
    Add(carriesOver ? FindingLevel::Note : FindingLevel::Warning, at, s,
        QuoteBytes(s) + " ends the note string with no note after it: nothing sounds, " +
            (carriesOver ? "only the octave and length of later notes change"
                         : "and its accent, legato, waveform or meter marks are lost"));
  }

 private:
  // Here empty is judged on the formatted lyrics, while from and to are offsets in the literal
  // that need lyricsStart_ added before they are quoted.
  struct Piece {
    bool empty;
    size_t from, to;  // where the syllable stands in the literal
  };

  // Walks the formatted lyrics and the literal side by side, since syllables are split in the
  // first but must be quoted from the second. Then it compares the syllables that are shown with
  // the characters the note reader took.
  void CheckLyrics(const char* lyrics, size_t length) {
    // The syllables' places in the literal: each "\0" ends one; the last runs to the end.
    std::vector<size_t>& ends = ends_;
    ends.clear();
    for (const auto& [event, offset] : lyricsEvents_) {
      const size_t at = lyricsStart_ + offset;
      if (event == FormatEvent::SyllableEnd) ends.push_back(offset);
      if (event == FormatEvent::HiddenToEnd) Unclosed(at, "lyrics");
      if (event == FormatEvent::BackslashAtEnd) TrailingBackslash(at);
    }
    // As the sequencer takes them: up to the first empty syllable or the end of the text.
    std::vector<Piece>& pieces = pieces_;
    pieces.clear();
    size_t at = 0;
    // For the literal la\0li, ends holds 2 and the formatted text is 5 bytes long. The first piece
    // is 0 to 2 and at moves to 3; the second skips the two bytes of the escape and is 4 to 6. An
    // escape at the very end adds no empty piece, because at has then reached length.
    for (size_t k = 0; k <= ends.size() && at < length; ++k) {
      const size_t end = std::min(std::find(lyrics + at, lyrics + length, '\0') - lyrics,
                                  static_cast<std::ptrdiff_t>(length));
      const size_t from = k == 0 ? 0 : ends[k - 1] + 2;
      const size_t to = k < ends.size() ? ends[k] : lyricsLength_;
      pieces.push_back({end == at, from, to});
      at = end + 1;
    }
    // Counts the syllables before the first empty one; from here on these are the only ones that
    // matter for the comparison with the notes.
    size_t shown = 0;
    while (shown < pieces.size() && !pieces[shown].empty) ++shown;
    if (shown < pieces.size()) {
      size_t lost = 0;
      for (size_t k = shown + 1; k < pieces.size(); ++k) lost += pieces[k].empty ? 0 : 1;
      // An empty syllable that loses nothing is not worth a warning. The second test makes sure an
      // escape follows it that can be quoted: in la\0\0li the empty piece is 4 to 4, and the "\0"
      // at 4 is named with 1 syllable lost.
      if (lost && pieces[shown].to < lyricsLength_) {
        const size_t where = lyricsStart_ + pieces[shown].to;
        const std::string s = Subject(where, where + 2);
        Add(FindingLevel::Warning, where, s,
            QuoteBytes(s) + " ends an empty syllable, which ends the lyrics: the " + std::to_string(lost) +
                " syllable" + (lost == 1 ? "" : "s") + " after it " + (lost == 1 ? "is" : "are") +
                " never shown");
      }
    }
    // Rests are counted too, as each character taken by the reader uses up a syllable.
    const size_t notes = noteChars_.size();
    auto counts = [&] {
      return std::to_string(shown) + " syllable" + (shown == 1 ? "" : "s") + " for " + std::to_string(notes) +
             " note" + (notes == 1 ? "" : "s");
    };
    if (shown < notes) {
      // Rests at the end that show no syllable lose nothing.
      bool sungLeft = false;
      // With two syllables for "CDR" the one character left is a rest and nothing is reported. For
      // "CDE" the warning stands at the E, as note 3, with "2 syllables for 3 notes".
      for (size_t k = shown; k < notes; ++k) sungLeft = sungLeft || noteChars_[k].second;
      if (!sungLeft) return;
      const size_t where = notesStart_ + noteChars_[shown].first;
      const std::string s = Subject(where, where + 1);
      Add(FindingLevel::Warning, where, s,
          QuoteBytes(s) + ": the lyrics run out at this note, note " + std::to_string(shown + 1) + " (" +
              counts() + "); it and the notes after it show no syllable");
    } else if (shown > notes) {
      // The first syllable without a note has the index notes, which is in range because notes <
      // shown <= pieces.size(). With 5 syllables for 3 notes it is pieces[3], and more is 5 - 3 -
      // 1 = 1.
      const Piece& first = pieces[notes];
      const size_t where = lyricsStart_ + first.from;
      const std::string s = Subject(where, lyricsStart_ + first.to);
      const size_t more = shown - notes - 1;
      Add(FindingLevel::Warning, where, s,
          QuoteBytes(s) + (more ? " and the " + std::to_string(more) + " syllable" + (more == 1 ? "" : "s") +
                                      " after it are"
                                : std::string(" is")) +
              " never shown (" + counts() + ")");
    }
  }

  void Unclosed(size_t at, const char* where) {
    Add(FindingLevel::Warning, at, "$",
        std::string("'$' is never closed: the rest of the ") + where + " is hidden");
  }

  void TrailingBackslash(size_t at) {
    Add(FindingLevel::Warning, at, "\\", "'\\' ends the string and writes nothing");
  }

  // Holds for the token read last, as current_ follows the scanner and not ts.
  size_t Start(const TokenStream& ts) const { return ts.kind == TokEnd ? text_.size() - 1 : current_; }

  // The original bytes from normalised start to end, cut at a line end and at kSubjectLimit.
  std::string Subject(size_t start, size_t end) const {
    const size_t from = Original(start);
    // Maps the last byte and adds one, instead of mapping end, so that a removed byte 5 right
    // after the subject is left out while one inside it is kept.
    const size_t to = end > start ? Original(end - 1) + 1 : from;
    // The last bound keeps a fixed length, such as the 2 bytes of an escape, from running past the
    // text. The loop below starts at 1, so a line break in first place is still quoted.
    size_t n = std::min({to - from, kSubjectLimit, original_.size() - from});
    for (size_t i = 1; i < n; ++i)
      if (original_[from + i] == '\r' || original_[from + i] == '\n') n = i;
    // At least one byte is taken if the text has one there. substr throws when from lies past the
    // end, so start must map to a place within the text or at its end.
    return std::string(original_.substr(from, std::max<size_t>(n, 1)));
  }

  // "2,5" right after "=": the pass takes the 2 and skips ",5", where a writer used to a decimal
  // comma meant 2.5.
  void DecimalComma(const TokenStream& ts) {
    // A small state machine fed by Ignored. For "music_tempo = 2,5" Assigned stores the span of
    // the 2; the ',' begins exactly at its end, so comma is set and end moves past it; the 5
    // begins at that new end and the warning quotes '2,5'. A space at either place breaks the
    // match, and any other ignored token ends the watch.
    if (!assigned_.name) return;
    if (!assigned_.comma && ts.kind == ',' && current_ == assigned_.end) {
      assigned_.comma = true;
      assigned_.end = static_cast<size_t>(ts.position);
      return;
    }
    if (assigned_.comma && ts.kind == TokInt && current_ == assigned_.end) {
      const std::string s = Subject(assigned_.start, static_cast<size_t>(ts.position));
      Add(FindingLevel::Warning, assigned_.start, s,
          QuoteBytes(s) + " sets " + What(assigned_.name) + " to " + Number(assigned_.value) +
              ": the decimal point is '.', and what follows the ',' is skipped");
    }
    assigned_.name = nullptr;
  }

  // A script mostly in UTF-8 is read whole in the Western code page because of a stray byte that
  // is not UTF-8: name the byte, and the first UTF-8 character, which then shows as two or more. A
  // script written in that code page may hold such pairs by chance ("\xC9\x94", "É”"), but seldom
  // as many as its other bytes from 0x80 up; either way this is a note.
  void NotUtf8() {
    const std::string_view text(text_.data());
    size_t stray = std::string_view::npos, first = std::string_view::npos, firstLength = 0;
    size_t sequences = 0, strays = 0;
    // A byte-order mark is no character of the text.
    const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (size_t i = start; i < text.size();) {
      char32_t code;
      // Gives 1 for ASCII, the length of a valid sequence, or 0 for a byte that begins none. A
      // stray byte is stepped over alone, so a sequence right behind it is still found.
      const size_t n = static_cast<unsigned char>(text[i]) >= 0x80 ? Utf8SequenceAt(text, i, &code) : 1;
      if (n > 1) {
        ++sequences;
        if (first == std::string_view::npos) first = i, firstLength = n;
      }
      if (!n) {
        ++strays;
        if (stray == std::string_view::npos) stray = i;
      }
      i += n ? n : 1;
    }
    // Needs both kinds, and at least as many sequences as stray bytes: 40 sequences with 1 stray
    // byte are reported, 1 chance pair among 30 others is not.
    if (!sequences || !strays || sequences < strays) return;
    const std::string s = Subject(stray, stray + 1);
    const std::string utf8 = Subject(first, first + firstLength);
    Add(FindingLevel::Note, stray, s,
        QuoteBytes(s) + " is not UTF-8, so the player reads the whole script in the Western code page "
                        "(Windows-1252): if it was written in UTF-8, " + QuoteBytes(utf8) +
            " (its first UTF-8 character) and every other one show as two or more characters");
  }

  std::string TokenSubject(const TokenStream& ts) const {
    return Subject(current_, static_cast<size_t>(ts.position));
  }

  size_t Original(size_t normalised) const {
    // Adds the number of removed bytes that stood before this one. With the entries 1 and 2,
    // offset 0 stays 0, offset 1 becomes 2 and offset 2 becomes 4. upper_bound counts an equal
    // entry too, since that byte was removed from right in front of this offset.
    return normalised +
           static_cast<size_t>(std::upper_bound(removed_.begin(), removed_.end(), normalised) - removed_.begin());
  }

  // Takes a normalised offset and stores the original one. Line and column are left for Place.
  void Add(FindingLevel level, size_t normalised, std::string subject, std::string message) {
    Finding f;
    f.offset = Original(normalised);
    f.level = level;
    f.subject = std::move(subject);
    f.message = std::move(message);
    findings_.push_back(std::move(f));
  }

  std::string_view original_;
  std::vector<char> text_;      // the pass's copy, normalised in place by it
  // The latest assignment of a number, while the tokens right after it may still be ",digits".
  struct {
    const char* name = nullptr;
    size_t start = 0, end = 0;  // the value token; once the comma is seen, end is the comma's
    double value = 0;
    bool comma = false;
  } assigned_;
  bool western_ = false;        // the script is read in the Western code page, a character a byte
  std::vector<size_t> removed_;  // normalised offsets right after a removed byte 5
  size_t current_ = 0, previous_ = 0;  // where the current and the previous token begin
  size_t notesStart_ = 0, lyricsStart_ = 0, lyricsLength_ = 0;  // after the opening quotes
  // Each offset counts from the byte after the literal's opening quote.
  std::vector<std::pair<FormatEvent, size_t>> formatEvents_, lyricsEvents_;
  // Borrowed from the interpreter for the length of a Play call, to turn the reader's pointers
  // into offsets.
  const char* notes_ = nullptr;
  // Offset in the note string, and whether the character sounds; false means it is read as a rest.
  std::vector<std::pair<size_t, bool>> noteChars_;
  std::vector<size_t> secondAccidentals_;
  std::vector<size_t> ends_;  // CheckLyrics' scratch, kept for its capacity
  std::vector<Piece> pieces_;
  std::vector<Finding> findings_;
};

// Line and column of every finding, counted over the text as written.
void Place(std::string_view text, std::vector<Finding>& findings) {
  const auto before = [](const Finding& a, const Finding& b) { return a.offset < b.offset; };
  // The walk below only moves forward, so the offsets must not decrease. Findings can come out of
  // order, as the lyrics are checked after the notes and NotUtf8 runs last.
  if (!std::is_sorted(findings.begin(), findings.end(), before)) {
    // Sorted by (offset, index) and moved once: the order of one place's findings is kept.
    std::vector<std::pair<size_t, size_t>> order(findings.size());
    for (size_t i = 0; i < findings.size(); ++i) order[i] = {findings[i].offset, i};
    std::sort(order.begin(), order.end());
    std::vector<Finding> sorted;
    sorted.reserve(findings.size());
    for (const auto& entry : order) sorted.push_back(std::move(findings[entry.second]));
    findings.swap(sorted);
  }
  size_t at = 0, lineStart = 0;
  int32_t line = 1;
  for (Finding& f : findings) {
    // The cursor carries on from the previous finding, so the text is read once however many
    // findings there are.
    for (; at < f.offset && at < text.size(); ++at) {
      const bool crlf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
      if (text[at] == '\n' || (text[at] == '\r' && !crlf)) ++line, lineStart = at + 1;
    }
    f.line = line;
    // Columns start at 1 and count bytes, so a two-byte character moves the next column on by 2.
    f.column = static_cast<int32_t>(f.offset - lineStart + 1);
  }
}

}  // namespace

std::string QuoteBytes(std::string_view bytes) {
  std::string out = "'";
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte from 128 up could print as a long negative
    // value in hex.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (u < 32 || u > 126) {
      // Bytes outside printable ASCII become \x and two digits, so a UTF-8 é appears as \xc3\xa9.
      // Quotes and backslashes are left as they are: the result is meant for reading, not for
      // parsing back.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<Finding> CheckSongText(std::string_view text) {
  Checker checker(text);
  std::vector<Finding> findings = checker.Run();
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    Finding f;
    // Already an offset in the text as written, so this finding does not go through Add. It must
    // join the others before Place gives them their lines.
    f.offset = nul;
    f.subject = std::string(1, '\0');
    f.message = QuoteBytes(f.subject) + " ends the script for the player: the rest of the file is never read";
    findings.push_back(std::move(f));
  }
  Place(text, findings);
  return findings;
}

std::vector<Finding> CheckSongFile(const char* path) {
  SongFileResult song = LoadSongFile(path);
  // Without any text there is nothing to check, so the error is the sole finding and has no place
  // in the file.
  if (!song.text) {
    Finding f;
    f.level = FindingLevel::Error;
    f.message = "cannot read the file: " + DescribeSongFileError(song);
    return {f};
  }
  // A view into the loaded song, which stays alive until the end of this function; the findings
  // own their strings.
  const std::string_view text(song.text.get(), song.length);
  std::vector<Finding> findings = CheckSongText(text);
  if (song.error != SongFileError::None) {
    Finding f;
    f.level = FindingLevel::Error;
    // The part that could be read has been checked as usual, and the error is placed where it
    // ends.
    f.offset = text.size();
    f.message = DescribeSongFileError(song) + ": the text ends here, and the player plays only what comes before";
    std::vector<Finding> one{f};
    // Placed on its own to get its line and column, then put in front, so the list starts with the
    // error although its offset is the largest.
    Place(text, one);
    findings.insert(findings.begin(), one.front());
  }
  return findings;
}

// Gives the form path:line:column: level: message that compilers use. The subject is not printed
// separately.
std::string FormatFinding(std::string_view path, const Finding& finding) {
  const char* level = finding.level == FindingLevel::Note      ? "note"
                      : finding.level == FindingLevel::Warning ? "warning"
                                                               : "error";
  return std::string(path) + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) + ": " +
         level + ": " + finding.message;
}

}  // namespace velmora
