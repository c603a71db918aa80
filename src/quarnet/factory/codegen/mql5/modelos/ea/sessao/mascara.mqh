   if(StringLen(InpSessMask)!=24) return true;   {c_mascara_invalida}
   return StringGetCharacter(InpSessMask,h)=='1';
