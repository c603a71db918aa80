{c_base_do_simbolo}
string BaseDoSimbolo(string s)
  {
   int n=StringLen(s);
   for(int i=0;i<n;i++)
     {
      ushort c=StringGetCharacter(s,i);
      if(!((c>='A' && c<='Z') || (c>='a' && c<='z') || (c>='0' && c<='9'))) return StringSubstr(s,0,i);
     }
   return s;
  }
{c_mesma_base}
bool MesmaBase(string a,string b)
  {
   string x=BaseDoSimbolo(a),y=BaseDoSimbolo(b);
   if(StringLen(x)>StringLen(y)) { string t=x; x=y; y=t; }
   if(StringLen(x)<3 || StringFind(y,x)!=0) return false;
   if(StringLen(y)==StringLen(x)) return true;
   ushort c=StringGetCharacter(y,StringLen(x));
   if(c>='0' && c<='9') return false;
   for(int i=StringLen(x);i<StringLen(y);i++)
     {
      c=StringGetCharacter(y,i);
      if(c>='a' && c<='z') return true;
     }
   return false;
  }
{c_grafico}
bool GraficoConfere(string simbolo,ENUM_TIMEFRAMES tf,string nomeTf)
  {
   if(tf!=PERIOD_CURRENT && Period()!=tf)
     {
      {print_tf_errado}
      return false;
     }
   if(simbolo=="" || _Symbol==simbolo) return true;
   if(MesmaBase(_Symbol,simbolo))
     {
      {print_simbolo_sufixo}
      return true;
     }
   if(!InpOutroSimbolo)
     {
      {print_simbolo_recusado}
      return false;
     }
   {print_simbolo_aceito}
   return true;
  }
