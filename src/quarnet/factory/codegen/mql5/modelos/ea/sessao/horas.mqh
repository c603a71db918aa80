   if(InpSessStart==InpSessEnd) return true;
   if(InpSessStart<InpSessEnd) return h>=InpSessStart && h<InpSessEnd;
   return h>=InpSessStart || h<InpSessEnd;   {c_cruza_meia_noite}
