input double InpBEbufxR       = {folga};         // break-even: folga em R (fracao do stop inicial)
