// A line wider than the format allows, which the column check must find.
int wide_line_for_the_column_check = 1;  // ×××××××××××××××××××××××××××××××××××××××× xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
int narrow = 2;  // ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé
