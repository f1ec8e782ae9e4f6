#note rename Gain Strength
#note
#inline <INLINE_BLOCK>
#inline <INLINE_MISSING>
#inline INLINE_BLOCK>
#inline <INLINE_LOOP>
float x;
