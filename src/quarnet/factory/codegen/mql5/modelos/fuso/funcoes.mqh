{c_rotulofuso}
string RotuloFuso(int f)
  {
   string s=(f<0) ? "-" : "+";
   int a=(f<0) ? -f : f;
   s+=IntegerToString(a/3600);
   if(a%3600!=0) s+=":"+StringFormat("%02d",(a%3600)/60);
   return s;
  }
{c_domingoqn}
datetime DomingoQN(int ano,int mes,int n)
  {
   MqlDateTime d;
   ZeroMemory(d);
   d.year=ano;
   d.mon=mes;
   d.day=1;
   datetime t=StructToTime(d);
   MqlDateTime w;
   TimeToStruct(t,w);
   return t+((7-w.day_of_week)%7+7*(n-1))*86400;
  }
{c_fusony}
int FusoNY(datetime utc)
  {
   MqlDateTime d;
   TimeToStruct(utc,d);
   int y=d.year;
   datetime ini,fim;
   if(y>=2007)
     {
      ini=DomingoQN(y,3,2)+7*3600;
      fim=DomingoQN(y,11,1)+6*3600;
     }
   else
     {
      ini=DomingoQN(y,4,1)+7*3600;
      fim=DomingoQN(y,11,1)-7*86400+6*3600;
     }
   return (utc>=ini && utc<fim) ? -4*3600 : -5*3600;
  }
{c_veraoeu}
bool VeraoEU(datetime utc)
  {
   MqlDateTime d;
   TimeToStruct(utc,d);
   datetime ini=DomingoQN(d.year,4,1)-7*86400+3600;
   datetime fim=DomingoQN(d.year,11,1)-7*86400+3600;
   return utc>=ini && utc<fim;
  }
{c_estacaoqn}
int EstacaoQN(datetime t)
  {
   return ((FusoNY(t)==-4*3600) ? 2 : 0)+(VeraoEU(t) ? 1 : 0);
  }
{c_desvioqn}
int DesvioQN(int minuto,int minerado)
  {
   int d=minuto-minerado;
   while(d>720) d-=1440;
   while(d<=-720) d+=1440;
   return (int)MathRound(d/30.0)*30;
  }
{c_modaqn}
int ModaQN(int &v[],int n)
  {
   int valor=v[0],melhor=0;
   for(int i=0;i<n;i++)
     {
      int c=0;
      for(int j=0;j<n;j++)
         if(v[j]==v[i]) c++;
      if(c>melhor) { melhor=c; valor=v[i]; }
     }
   return valor;
  }
{c_cortevalido}
bool CorteValido(long minutos,int e)
  {
   int p=QN_CORTE[e],v=QN_CORTE[4+e];
   if(p<0 || v<0) return false;
   long esperado=((v-p)%1440+1440)%1440;
   long d=(minutos%1440)-esperado;
   while(d>720) d-=1440;
   while(d<=-720) d+=1440;
   return d>=-15 && d<=15;
  }
{c_classeqn}
int ClasseQN(int e)
  {
   for(int c=0;c<4;c++)
      if(QN_CORTE[c]==QN_CORTE[e] && QN_CORTE[4+c]==QN_CORTE[4+e]) return c;
   return e;
  }
{c_contaqn}
int ContaQN(int &v[],int n,int x)
  {
   int c=0;
   for(int i=0;i<n;i++)
      if(v[i]==x) c++;
   return c;
  }
{c_decideqn}
bool DecideQN(int &v[],int n,int &moda)
  {
   if(n<3) return false;
   moda=ModaQN(v,n);
   int k=ContaQN(v,n,moda);
   return k>=3 && 2*k>n;
  }
{c_cortedaconta}
bool CorteDaConta(int &atual,int &antes,datetime &troca)
  {
   if(SeriesInfoInteger(_Symbol,PERIOD_M5,SERIES_SYNCHRONIZED)==0)
     {
      Bars(_Symbol,PERIOD_M5);
      return false;
     }
   datetime t[];
   ArraySetAsSeries(t,false);
   int n=CopyTime(_Symbol,PERIOD_M5,0,{corte_barras},t);
   if(n<2) return false;
   int eA=EstacaoQN(t[n-1]);
   int cA=ClasseQN(eA);
   int A[8],B[8],P[8];
   int nA=0,nB=0,nP=0,eB=-1;
   bool fechaB=false,fechaP=false;
   troca=0;
   for(int i=n-2;i>=0;i--)
     {
      if((fechaB || nB>=8) && (fechaP || nP>=8)) break;
      long gap=(long)(t[i+1]-t[i])-300;
      if(gap<2400) continue;
      for(int k=1;k>=0;k--)
        {
         datetime te=(k==1) ? t[i+1] : t[i]+300;
         int e=EstacaoQN(te);
         if(!CorteValido(gap/60,e)) continue;
         MqlDateTime d;
         TimeToStruct(te,d);
         int dv=DesvioQN(d.hour*60+d.min,QN_CORTE[k*4+e]);
         if(!fechaP)
           {
            if(ClasseQN(e)==cA) { if(nP<8) P[nP++]=dv; }
            else fechaP=true;
           }
         if(eB==-1 && e==eA)
           {
            if(nA<8) A[nA++]=dv;
            troca=te;
           }
         else if(!fechaB)
           {
            if(eB==-1) eB=e;
            if(e==eB) { if(nB<8) B[nB++]=dv; }
            else fechaB=true;
           }
        }
     }
   if(nA==0) return false;
   int m=0;
   if(DecideQN(A,nA,m)) atual=m;
   else if(DecideQN(P,nP,m) && 2*ContaQN(A,nA,m)>nA) atual=m;
   else return false;
   int mb=0;
   if(nB>0 && DecideQN(B,nB,mb)) antes=mb;
   else antes=atual;
   return true;
  }
{c_normalqn}
string NormalQN(string s)
  {
   string r="";
   int n=StringLen(s);
   for(int i=0;i<n;i++)
     {
      ushort c=StringGetCharacter(s,i);
      if(c>=32 && c<=126 && c!='"' && c!='\\') r+=ShortToString(c);
     }
   StringTrimLeft(r);
   StringTrimRight(r);
   StringToLower(r);
   return r;
  }
{c_mesmoservidor}
bool MesmoServidor()
  {
   if(QN_FUSO_EMPRESA=="" || NormalQN(AccountInfoString(ACCOUNT_COMPANY))!=QN_FUSO_EMPRESA) return false;
   string s=NormalQN(AccountInfoString(ACCOUNT_SERVER));
   if(s=="") return false;
   for(int i=0;i<ArraySize(QN_FUSO_SERVIDORES);i++)
      if(s==QN_FUSO_SERVIDORES[i]) return true;
   return false;
  }
{c_fusoauto}
bool FusoAuto()
  {
   string s=InpFusoCorretora;
   StringTrimLeft(s);
   StringTrimRight(s);
   StringToLower(s);
   return s=="" || s=="auto";
  }
{c_sodigitos}
bool SoDigitos(string s)
  {
   int n=StringLen(s);
   if(n==0) return false;
   for(int i=0;i<n;i++)
     {
      ushort c=StringGetCharacter(s,i);
      if(c<'0' || c>'9') return false;
     }
   return true;
  }
{c_fusodigitado}
int FusoDigitado()
  {
   string s=InpFusoCorretora;
   StringToLower(s);
   StringReplace(s,"utc","");
   StringReplace(s,"gmt","");
   StringReplace(s," ","");
   StringReplace(s,",",".");
   if(s=="ny") return QN_FUSO_NYC;
   int sinal=1;
   if(StringSubstr(s,0,1)=="-") { sinal=-1; s=StringSubstr(s,1); }
   else if(StringSubstr(s,0,1)=="+") s=StringSubstr(s,1);
   bool minutos=true;
   int p=StringFind(s,":");
   if(p<0) { minutos=false; p=StringFind(s,"."); }
   string inteiro=(p<0) ? s : StringSubstr(s,0,p);
   string resto=(p<0) ? "" : StringSubstr(s,p+1);
   if(!SoDigitos(inteiro) || (p>=0 && !SoDigitos(resto))) return QN_FUSO_SEM;
   double h=(double)StringToInteger(inteiro);
   if(p>=0)
     {
      if(minutos) h+=StringToInteger(resto)/60.0;
      else h+=StringToDouble("0."+resto);
     }
   int f=sinal*(int)MathRound(h*2.0)*1800;
   if(f<-12*3600 || f>14*3600) return QN_FUSO_SEM;
   return f;
  }
{c_fusodorelogio}
int FusoDoRelogio(int &motivo)
  {
   motivo=0;
   if(MQLInfoInteger(MQL_TESTER)!=0) { motivo=1; return QN_FUSO_SEM; }
   if(!ContaDisponivel()) { motivo=2; return QN_FUSO_SEM; }
   long srv=(long)TimeTradeServer();
   long gmt=(long)TimeGMT();
   long dif=srv-(long)SymbolInfoInteger(_Symbol,SYMBOL_TIME);
   if(dif<0) dif=-dif;
   if(srv<=0 || gmt<=0 || dif>300) { motivo=3; return QN_FUSO_SEM; }
   int f=(int)MathRound((srv-gmt)/1800.0)*1800;
   if(f<-12*3600 || f>14*3600) { motivo=3; return QN_FUSO_SEM; }
   return f;
  }
{c_agoraqn}
long AgoraQN()
  {
   long t=SymbolInfoInteger(_Symbol,SYMBOL_TIME);
   if(t<=0) t=(long)iTime(_Symbol,PERIOD_CURRENT,0);
   return t;
  }
{c_desloc_em}
int DeslocEm(datetime b)
  {
   return (b>=g_fusoTroca) ? g_fusoDesloc : g_fusoDeslocAntes;
  }
{c_horadamineracao}
datetime HoraDaMineracao(datetime b)
  {
   return b+DeslocEm(b);
  }
{c_falafuso}
void FalaFuso(string linha)
  {
   if(linha=="" || linha==g_fusoLog) return;
   g_fusoLog=linha;
   Print(linha);
  }
{c_zerafuso}
void ZeraFuso()
  {
   g_fusoDesloc=0;
   g_fusoDeslocAntes=0;
   g_fusoTroca=0;
   g_fusoBloqueia=false;
  }
{c_aplicafuso}
void AplicaFuso(int desloc,int antes,datetime troca)
  {
   ZeraFuso();
   if(desloc!=0 && (QN_FUSO_GRUPO==1 || (QN_FUSO_H1 && desloc%3600!=0)))
     {
      g_fusoBloqueia=true;
      g_fusoAviso={texto_fuso_bloqueio};
      g_fusoLog="";
      return;
     }
   if(QN_FUSO_GRUPO==1)
     {
      {fala_fuso_igual}
      return;
     }
   g_fusoDesloc=desloc;
   g_fusoDeslocAntes=antes;
   g_fusoTroca=troca;
   if(desloc==0 && antes==0) {fala_fuso_igual}
   else {fala_fuso_deslocado}
  }
{c_fusoforcado}
void FusoForcado()
  {
   int f=FusoDigitado();
   ZeraFuso();
   if(f==QN_FUSO_SEM)
     {
      {fala_fuso_invalido}
      return;
     }
   if(QN_FUSO_ESQUEMA!=1)
     {
      {fala_fuso_digitado_sem_esquema}
      return;
     }
   long agora=AgoraQN();
   int fc=(f==QN_FUSO_NYC) ? FusoNY((datetime)agora)+7*3600 : f;
   datetime utc=(datetime)(agora-fc);
   if(f==QN_FUSO_NYC) fc=FusoNY(utc)+7*3600;
   int m=FusoNY(utc)+7*3600;
   AplicaFuso(m-fc,m-fc,0);
  }
{c_fusopelorelogio}
void FusoPeloRelogio(int dia)
  {
   if(MesmoServidor())
     {
      g_fusoDia=dia;
      ZeraFuso();
      {fala_fuso_mesma_corretora}
      return;
     }
   if(QN_FUSO_ESQUEMA!=1)
     {
      g_fusoDia=dia;
      ZeraFuso();
      {fala_fuso_sem_como}
      return;
     }
   int motivo=0;
   int f=FusoDoRelogio(motivo);
   if(motivo==2) return;
   if(motivo==3)
     {
      {fala_fuso_relogio}
      return;
     }
   g_fusoDia=dia;
   if(motivo==1)
     {
      ZeraFuso();
      {fala_fuso_tester}
      return;
     }
   if(g_fusoAnterior!=QN_FUSO_SEM && MathAbs(f-g_fusoAnterior)>3600)
     {
      ZeraFuso();
      {fala_fuso_pulou}
      g_fusoAnterior=f;
      return;
     }
   g_fusoAnterior=f;
   int m=FusoNY((datetime)(AgoraQN()-f))+7*3600;
   AplicaFuso(m-f,m-f,0);
  }
{c_conferefuso}
void ConfereFuso()
  {
   datetime b0=iTime(_Symbol,PERIOD_CURRENT,0);
   int dia=(int)(b0/86400);
   if(dia==g_fusoDia || b0==g_fusoTentado) return;
   g_fusoTentado=b0;
   if(!FusoAuto())
     {
      g_fusoDia=dia;
      FusoForcado();
      return;
     }
   if(!QN_FUSO_COM_CORTE)
     {
      FusoPeloRelogio(dia);
      return;
     }
   int atual=0,antes=0;
   datetime troca=0;
   if(!CorteDaConta(atual,antes,troca))
     {
      ZeraFuso();
      {fala_fuso_aguardando}
      return;
     }
   g_fusoDia=dia;
   AplicaFuso(-atual*60,-antes*60,troca);
  }
