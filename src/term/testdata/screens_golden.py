#!/usr/bin/env python3
"""Writes the golden files of the banner, goodbye and credits screens, rendered independently of
the C++ code from the screens' rules, in the «» notation of tests/ansi_template.h."""
import os
import re
R='«0»'; BOLD='«1»'; DIM='«2»'
bBLK='«90»';bRED='«91»';bGRN='«92»';bYLW='«93»';bBLU='«94»';bMAG='«95»';bCYN='«96»';bWHT='«97»'
def c(*a): return ''.join(a)+R if a else ''
def strip(s): return re.sub('«[^»]*»','',s)
def center(s,w):
    pad=max(0,w-len(strip(s))); return ' '*(pad//2)+s+' '*(pad-pad//2)
def gradient(text,width):
    if not text: text='─'*width
    pal=[bMAG,bBLU,bCYN,bBLU,bMAG]; n=len(text); seg=max(1,n//5)
    return ''.join(pal[min(i//seg,4)]+ch for i,ch in enumerate(text))+R
LOGO=["  ██╗   ██╗███████╗██╗     ██╗  ██╗ ██████╗ ██████╗ ",
"  ██║   ██║██╔════╝██║     ██║ ██╔╝██╔═══██╗██╔══██╗",
"  ██║   ██║█████╗  ██║     █████╔╝ ██║   ██║██████╔╝",
"  ╚██╗ ██╔╝██╔══╝  ██║     ██╔═██╗ ██║   ██║██╔══██╗",
"   ╚████╔╝ ███████╗███████╗██║  ██╗╚██████╔╝██║  ██║",
"    ╚═══╝  ╚══════╝╚══════╝╚═╝  ╚═╝ ╚═════╝ ╚═╝  ╚═╝",
"                    C · L · I"]
COLS_=[bMAG,bMAG,bCYN,bCYN,bBLU,bBLK,bBLK]
def banner(W, key, workdir, label, model):
    out=['']
    for row,col in zip(LOGO,COLS_): out.append(center(c(col,BOLD,row),W))
    out.append('')
    W2=min(W-4,56); rule=center(gradient('─'*W2, W),W); out.append(rule)
    out.append(center(c(bBLK,'  ')+c(bMAG,BOLD,'Velkor')+c(bBLK,' · AI Coding Agent · v')+c(bBLK,'5.1.0')+'  ',W))
    out.append(center(c(bBLK,'  dir ')+c(bYLW,workdir[:55])+'  ',W))
    if key:
        m=model.rsplit('/',1)[-1].replace(':free','')
        out.append(center(c(bBLK,'  '+label+' · '+m+'  '),W))
    else:
        out.append(center(c(bRED,BOLD,'  ⚠ No AI provider found')+c(bBLK,'  ·  use ')+c(bYLW,BOLD,'/key')+c(bBLK,' to add one  '),W))
    out.append(rule); out.append('')
    out.append(center(c(bBLK,'task  /help  !shell  /add file  /plan  /review  /commit'),W)); out.append('')
    return out
def goodbye(W, dur, turns, tools):
    r=gradient('─'*W,W)
    return ['',r,center(c(bMAG,BOLD,'  Goodbye from Velkor  '),W),center(c(bBLK,f'{dur}  ·  {turns} turns  ·  {tools} tool calls'),W),r,'']
def credits(W):
    r=center(gradient('─'*min(W-4,50),W),W)
    return ['',r,center(c(bMAG,BOLD,'  ✦  Velkor CLI  ✦  '),W),center(c(bBLK,'  v5.1.0  '),W),r,'',
      center(c(bBLK,'  C R E A T O R'),W),center(c(bCYN,BOLD,'  Tarnwick  '),W),'',
      center(c(bBLK,'  S U P P O R T E R S'),W),center(c(bYLW,BOLD,'  Brassfern  '),W),'',r,'']
wd='/home/dev/projects/a-very-long-directory-name/that-goes-on/and-on/srcx'
def w(name, lines):
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name),'w').write('\n'.join(lines)+'\n')
w('banner_100_key.golden', banner(100,True,wd,'Anthropic','anthropic/claude-sonnet-4-20250514'))
w('banner_100_nokey.golden', banner(100,False,wd,'',''))
w('banner_40_key.golden', banner(40,True,'/work','OpenRouter','stepfun/step-3.5-flash:free'))
w('banner_40_nokey.golden', banner(40,False,'/work','',''))
w('goodbye_100.golden', goodbye(100,'0:12:05',3,17))
w('credits_100.golden', credits(100))
