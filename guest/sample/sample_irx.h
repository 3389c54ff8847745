/* What the sample's IOP module (sample_irx.c) and its EE-side caller (sif_module.c) agree on: the
   server id, the function number and the layout of the reply. */
#ifndef SAMPLE_IRX_H
#define SAMPLE_IRX_H

#define SAMPLE_IRX_SID 0x4B530001u
#define SAMPLE_IRX_FOLD 1
#define SAMPLE_IRX_TEXT_MAX 48

typedef struct {
    unsigned number; /* the function number of the call */
    unsigned calls;  /* calls the module served, this one included */
    unsigned size;   /* bytes of text received */
    unsigned reserved;
    char text[SAMPLE_IRX_TEXT_MAX];
} SampleIrxReply;

#endif
