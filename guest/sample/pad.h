/* The sample's pad run: the game's socket pad library read once a frame of the 2D scene; the
   d-pad and the left stick move the scene's sprite once the pad has been touched. */
#ifndef SAMPLE_PAD_H
#define SAMPLE_PAD_H

/* Opens a socket on port 0, slot 0 and hooks the reads into the scene's frames. */
void padStart(void);

#endif
