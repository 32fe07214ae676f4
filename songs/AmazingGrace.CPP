// Amazing Grace
// Words: John Newton (1779). Melody: "New Britain", American folk hymn tune (1829).
// Both in the public domain. In G major, in three, slowly; the held "me" and "see" are legato.
"Words: John Newton (1779)\n";
"Melody: New Britain (1829)\n\n";
music_tempo = 1.6;
music_stacatto_factor = 0.98;
Play("M3/4q2DhGe3B2Gh3BqAh2GqEhDqD",
     "A\0ma\0zing \0 \0grace! \0How \0sweet \0the \0sound \0that \0");
Play("h2Ge3B2Gh3BqA(w3DqR",
     "saved \0a \0 \0wretch \0like \0me!\n\0 \0");
Play("q3Bh!De3B2Gh3BqAh2GqEhDqD",
     "I \0once \0was \0 \0lost, \0but \0now \0am \0found, \0was \0");
Play("h2Ge3B2Gh3BqA(w.2G",
     "blind, \0but \0 \0now \0I \0see.\n\n\0");
"'Twas grace that taught my heart to fear,\n";
"And grace my fears relieved;\n";
"How precious did that grace appear\n";
"The hour I first believed!\n\n";
music_tempo = 1.4;
Play("q2DhGe3B2Gh3BqAh2GqEhDqD",
     "Through \0ma\0ny \0 \0dan\0gers, \0toils \0and \0snares \0I \0");
Play("h2Ge3B2Gh3BqA(w3DqR",
     "have \0al\0 \0rea\0dy \0come;\n\0 \0");
Play("q3Bh!De3B2Gh3BqAh2GqEhDqD",
     "'Tis \0grace \0hath \0 \0brought \0me \0safe \0thus \0far, \0and \0");
Play("h2Ge3B2Gh3BqA(w.2G",
     "grace \0will \0 \0lead \0me \0home.\n\0");
