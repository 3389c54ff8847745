/* The sample's SIF run: the start-up poll of the SIF registers, a round trip of bytes through IOP
   memory by SIF DMA, and a remote procedure call to a module the sample loads. */
#ifndef SAMPLE_SIF_H
#define SAMPLE_SIF_H

void sifRun(void);

#endif
