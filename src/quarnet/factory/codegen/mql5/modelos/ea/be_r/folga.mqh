input double InpBEbufxR       = {folga};         {c_be_r_folga}
