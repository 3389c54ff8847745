/* The sample's storage run: a file of its disc read through sceCd and through fio, then a record
   saved to memory card 1, the card's folder listed and the record loaded back. */
#ifndef SAMPLE_STORAGE_H
#define SAMPLE_STORAGE_H

void storageRun(void);

#endif
