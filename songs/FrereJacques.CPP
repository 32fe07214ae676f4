// Frere Jacques (Are You Sleeping?)
// Traditional French round, 18th century; the English words are traditional as well.
// In F major: F G A F, then the bell "ding, dang, dong" falls a fourth to middle C.
"Traditional French round (18th century)\n\n";
music_tempo = 2.6;
music_stacatto_factor = 0.7;
"$ the melody once with the French words $";
Play("M4/4q2FG3A2FFG3A2F", "Fre\0re \0Jac\0ques, \0fre\0re \0Jac\0ques,\n\0");
Play("q3ABbhCqABbhC", "Dor\0mez-\0vous? \0Dor\0mez-\0vous?\n\0");
Play("e3CDCBbqA2Fe3CDCBbqA2F", "Son\0nez \0les \0ma\0ti\0nes, \0son\0nez \0les \0ma\0ti\0nes,\n\0");
Play("q2F!ChFqF!ChF", "Ding, \0dang, \0dong! \0Ding, \0dang, \0dong!\n\n\0");
"$ and once in English, a little quicker $";
music_tempo = 3;
music_stacatto_factor = 0.6;
Play("W1q2FG3A2FFG3A2F", "Are \0you \0sleep\0ing, \0are \0you \0sleep\0ing,\n\0");
Play("q3ABbhCqABbhC", "Bro\0ther \0John, \0Bro\0ther \0John?\n\0");
Play("e3CDCBbqA2Fe3CDCBbqA2F", "Mor\0ning \0bells \0are \0ring\0ing, \0mor\0ning \0bells \0are \0ring\0ing,\n\0");
Play("q2F!ChFqF!C(hFqR", "Ding, \0dang, \0dong! \0Ding, \0dang, \0dong!\n\0");
