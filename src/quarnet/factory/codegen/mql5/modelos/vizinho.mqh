{c_par_ordem}
string QN_ALIAS_DE[]   = {{alias_de}};
string QN_ALIAS_PARA[] = {{alias_para}};
string QN_SUFIXOS[]    = {{sufixos}};
string QN_DECORACOES[] = {{decoracoes}};
bool _AlfaNum(ushort c) { return (c>='0' && c<='9') || (c>='A' && c<='Z') || (c>='a' && c<='z'); }
bool _Minusc(ushort c) { return c>='a' && c<='z'; }
bool _Existe(string nome) { bool custom=false; return nome!="" && SymbolExist(nome,custom); }
{c_par_partes}
void PartesQN(string s,string &pre,string &raiz,string &suf)
  {
   int n=StringLen(s);
   int i=0;
   while(i<n && !_AlfaNum(StringGetCharacter(s,i))) i++;
   int j=i;
   while(j<n && _AlfaNum(StringGetCharacter(s,j))) j++;
   pre=(i>0) ? StringSubstr(s,0,i) : "";
   raiz=(j>i) ? StringSubstr(s,i,j-i) : "";
   suf=(j<n) ? StringSubstr(s,j) : "";
   for(int q=0;q<ArraySize(QN_SUFIXOS);q++)
     {
      string up=raiz;
      StringToUpper(up);
      int ls=StringLen(QN_SUFIXOS[q]);
      int lr=StringLen(up);
      if(lr>ls+2 && StringSubstr(up,lr-ls)==QN_SUFIXOS[q])
        {
         suf=StringSubstr(raiz,lr-ls)+suf;
         raiz=StringSubstr(raiz,0,lr-ls);
        }
     }
   int k=StringLen(raiz);
   while(k>0 && _Minusc(StringGetCharacter(raiz,k-1))) k--;
   if(k>=3 && k<StringLen(raiz))
     {
      bool cabeca=true;
      for(int c=0;c<k;c++)
         if(_Minusc(StringGetCharacter(raiz,c))) cabeca=false;
      if(cabeca)
        {
         suf=StringSubstr(raiz,k)+suf;
         raiz=StringSubstr(raiz,0,k);
        }
     }
  }
{c_par_canon}
string CanonQN(string s)
  {
   string pre,raiz,suf;
   PartesQN(s,pre,raiz,suf);
   string up=raiz;
   StringToUpper(up);
   for(int i=0;i<ArraySize(QN_ALIAS_DE);i++)
      if(up==QN_ALIAS_DE[i]) return QN_ALIAS_PARA[i];
   return up;
  }
{c_par_decoracao}
bool DecoracaoConhecida(string pre,string suf,string cp,string cs)
  {
   if(pre!="" && pre!=cp && pre!="#" && pre!="+" && pre!="!" && pre!="$" && pre!="@" && pre!=".")
      return false;
   if(suf==cs) return true;
   string s=suf;
   StringToLower(s);
   if(s=="" || s=="#" || s=="+" || s=="!" || s=="$" || s=="@") return true;
   ushort c0=StringGetCharacter(s,0);
   if(c0=='.' || c0=='-' || c0=='_') s=StringSubstr(s,1);
   for(int i=0;i<ArraySize(QN_DECORACOES);i++)
      if(s==QN_DECORACOES[i]) return true;
   return false;
  }
{c_par_resolve_fn}
int ResolvePar()
  {
   string pedido=InpPeerSymbol;
   string cp,craiz,cs,ppre,pr,psuf;
   PartesQN(_Symbol,cp,craiz,cs);
   PartesQN(pedido,ppre,pr,psuf);
   string alvo=CanonQN(pedido);
   g_par="";
   g_candidatos="";
   if(_Existe(pedido)) { g_par=pedido; return 1; }
   if(pr!="" && _Existe(cp+pr+cs)) { g_par=cp+pr+cs; return 1; }
   if(alvo!="" && _Existe(cp+alvo+cs)) { g_par=cp+alvo+cs; return 1; }
   if(alvo=="") return 0;
   int n=0,nDec=0;
   string ultimo="",ultimoDec="";
   int total=SymbolsTotal(false);
   for(int i=0;i<total;i++)
     {
      string nome=SymbolName(i,false);
      if(nome==_Symbol || CanonQN(nome)!=alvo) continue;
      string np,nr,ns;
      PartesQN(nome,np,nr,ns);
      if(!DecoracaoConhecida(np,ns,cp,cs)) continue;
      n++;
      ultimo=nome;
      g_candidatos+=(g_candidatos=="" ? "" : ", ")+nome;
      if(np==cp && ns==cs) { nDec++; ultimoDec=nome; }
     }
   if(n==1) { g_par=ultimo; return 1; }
   if(nDec==1) { g_par=ultimoDec; return 1; }
   if(n>1) return 2;
   return 0;
  }
{c_tentapar}
void TentaPar()
  {
   int r=ResolvePar();
   if(r==1)
     {
      g_estadoPar=1;
      SymbolSelect(g_par,true);   {c_peer_init}
      {print_par}
      if(SeriesInfoInteger(g_par,PERIOD_CURRENT,SERIES_SYNCHRONIZED)==0) {print_par_sincronizando}
      return;
     }
   if(r==2)
     {
      g_estadoPar=-1;
      g_bloqueioPar={texto_par_ambiguo};
      Print(g_bloqueioPar);
      return;
     }
   if(ContaDisponivel())
     {
      g_estadoPar=-1;
      g_bloqueioPar={texto_par_recusa};
      Print(g_bloqueioPar);
     }
  }
{c_tentaparpendente}
void TentaParPendente()
  {
   if(g_estadoPar!=0) return;
   datetime t=TimeCurrent();
   if(t==g_parTentado) return;
   g_parTentado=t;
   TentaPar();
  }
{c_parliberado}
bool ParLiberado()
  {
   TentaParPendente();
   if(g_estadoPar==1) return true;
   if(UmaVezPorBarra(5))
     {
      if(g_estadoPar==0) {print_aguardando_par}
      else Print(g_bloqueioPar);
     }
   return false;
  }
