// Greensleeves
// English folk song, 16th century; words and melody in the public domain.
// In A minor, in three: the passing notes in the middle of a bar get no syllable of their own.
"English folk song (16th century)\n\n";
music_tempo = 3.2;
music_stacatto_factor = 0.95;
"$ verse $";
Play("M3/4q3A!hCqD!q.EeFqE!hDqB!q.2Ge3AqB!hCqA!q.Ae2G#q3A!hBq2G#!hE",
     "A\0las, \0my \0love, \0 \0you \0do \0me \0wrong, \0 \0to \0cast \0me \0off \0 \0dis\0cour\0teous\0ly,\n\0");
Play("q3A!hCqD!q.EeFqE!hDqB!q.2Ge3AqB!q.CeBqA!q.2G#eF#qG#!(w.3A",
     "For \0I \0have \0loved \0 \0you \0well \0and \0long, \0 \0de\0light\0ing \0in \0your \0com\0pa\0ny.\n\n\0");
"$ chorus, a touch slower $";
music_tempo = 2.8;
Play("!h.3G!q.GeF#qE!hDqB!q.2Ge3AqB!hCqA!q.Ae2G#q3A!hBq2G#!h.E",
     "Green\0sleeves \0was \0all \0my \0joy, \0and \0 \0Green\0sleeves \0was \0my \0 \0de\0light, \0 \0 \0");
Play("!h.3G!q.GeF#qE!hDqB!q.2Ge3AqB!q.CeBqA!q.2G#eF#qG#!(w.3A",
     "\nGreen\0sleeves \0was \0my \0heart \0of \0gold, \0and \0who \0but \0my \0la\0dy \0 \0Green\0sleeves.\n\0");
