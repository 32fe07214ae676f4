// Twinkle, Twinkle, Little Star
// Melody: French folk tune, 18th century. Words: Jane Taylor, 1806. Both in the public domain.
// In C major, middle C upward; a quarter note at 132 per minute.
"Melody: French folk tune (18th century)\n";
"Words: Jane Taylor (1806)\n\n";
"$ verse 1 $";
music_tempo = 2.2;
music_stacatto_factor = 0.8;
Play("q2CCGG3AAh2G", "Twin\0kle, \0twin\0kle, \0lit\0tle \0star,\n\0");
Play("q2FFEEDDhC", "How \0I \0won\0der \0what \0you \0are!\n\0");
Play("q2GGFFEEhD", "Up \0a\0bove \0the \0world \0so \0high,\n\0");
Play("q2GGFFEEhD", "Like \0a \0dia\0mond \0in \0the \0sky.\n\0");
Play("q2CCGG3AAh2G", "Twin\0kle, \0twin\0kle, \0lit\0tle \0star,\n\0");
Play("q2FFEEDDhCqR", "How \0I \0won\0der \0what \0you \0are!\n\n\0");
"$ verse 2, a little slower and smoother $";
music_tempo = 2.0;
music_stacatto_factor = 0.95;
Play("q2CCGG3AAh2G", "When \0the \0blaz\0ing \0sun \0is \0gone,\n\0");
Play("q2FFEEDDhC", "When \0he \0no\0thing \0shines \0up\0on,\n\0");
Play("q2GGFFEEhD", "Then \0you \0show \0your \0lit\0tle \0light,\n\0");
Play("q2GGFFEEhD", "Twin\0kle, \0twin\0kle, \0all \0the \0night.\n\0");
Play("q2CCGG3AAh2G", "Twin\0kle, \0twin\0kle, \0lit\0tle \0star,\n\0");
music_tempo = 1.6;
Play("q2FFEEDe.D!sD(h!C", "How \0I \0won\0der \0what \0you \0 \0are!\n\0");
// a sparkle to end on: sixteenths up the scale and a held top C
music_tempo = 2.2;
Play("s2CDEFG3AB!(hC");
