/* The sample's SIF run: the start-up poll of the SIF registers, a round trip of bytes through IOP
   memory by SIF DMA, and remote procedure calls to a module the high-level services stand in for
   and to the sample's own IOP module. */
#ifndef SAMPLE_SIF_H
#define SAMPLE_SIF_H

void sifRun(void);
/* The sample's own IOP module (sif_module.c), run at the end of sifRun. */
void sifModuleRun(void);

#endif
