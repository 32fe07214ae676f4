// Auld Lang Syne
// Words: Robert Burns (1788). Melody: traditional Scottish air. Both in the public domain.
// In F major, in four; "and" at the end of a line is sung over two eighths.
"Words: Robert Burns (1788)\n";
"Melody: traditional Scottish air\n\n";
music_tempo = 1.9;
music_stacatto_factor = 0.9;
Play("q2Cq.FeFqF3Aq.2GeFqG3Aq.2FeFq3ACh.D",
     "Should \0auld \0ac\0quain\0tance \0be \0for\0got, \0and \0ne\0ver \0brought \0to \0mind?\n\0");
Play("q3Dq.CeAqA2Fq.GeFqG3Aq.2FeDqDC(h.F",
     "Should \0auld \0ac\0quain\0tance \0be \0for\0got, \0and \0days \0o' \0auld \0lang \0syne!\n\n\0");
music_stacatto_factor = 1.0;
Play("q2Cq.FeFqF3Aq.2GeFqG3Aq.2FeFq3ACh.D",
     "We \0twa \0hae \0run \0a\0bout \0the \0braes, \0and \0pu'd \0the \0gow\0ans \0fine;\n\0");
music_tempo = 1.7;
Play("q3Dq.CeAqA2Fq.GeFqG3Aq.2FeDqD!C(h.FqR",
     "But \0we've \0wan\0der'd \0mo\0ny \0a \0wea\0ry \0fit, \0sin' \0auld \0lang \0syne.\n\0");
