// Ode to Joy
// Melody: Ludwig van Beethoven, Symphony No. 9 (1824). Words: Henry van Dyke, "Joyful, Joyful,
// We Adore Thee" (1907). Both in the public domain.
// In D major; the eighth-note pairs of the third line carry one syllable each.
"Melody: Ludwig van Beethoven (1824)\n";
"Words: Henry van Dyke (1907)\n\n";
music_tempo = 2.4;
music_stacatto_factor = 0.85;
Play("q2F#F#G3AA2GF#EDDEF#q.F#eEhE",
     "Joy\0ful, \0joy\0ful, \0we \0a\0dore \0thee, \0God \0of \0glo\0ry, \0Lord \0of \0love;\n\0");
Play("q2F#F#G3AA2GF#EDDEF#q.EeDhD",
     "Hearts \0un\0fold \0like \0flow'rs \0be\0fore \0thee, \0Op'\0ning \0to \0the \0sun \0a\0bove.\n\0");
Play("q2EEF#DEeF#GqF#DEeF#GqF#EDEh2A",
     "Melt \0the \0clouds \0of \0sin \0and \0 \0sad\0ness; \0Drive \0the \0 \0dark \0of \0doubt \0a\0way;\n\0");
music_stacatto_factor = 0.95;
Play("q!2F#F#G3AA2GF#EDDEF#q.EeD(hD",
     "Giv\0er \0of \0im\0mor\0tal \0glad\0ness, \0Fill \0us \0with \0the \0light \0of \0day!\n\0");
/* a short triplet flourish, then the tonic chord broken upward */
music_tempo = 2;
Play("et2DEF#G3ABC#DqR!(h.D");
"\n";
