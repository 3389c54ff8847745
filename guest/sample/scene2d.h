/* The sample's 2D scene: a few frames drawn through GIF packets on path 3 into two frame buffers
   shown in turn by display circuit 1. */
#ifndef SAMPLE_SCENE2D_H
#define SAMPLE_SCENE2D_H

/* Where the moving sprite's top-left corner goes, in screen pixels; the scene moves it by itself
   each frame unless something else sets it. */
void scene2dSetSpritePosition(int x, int y);
void scene2dGetSpritePosition(int* x, int* y);

/* Called at the start of each frame with its number, before the sprite is placed. */
void scene2dSetFrameHook(void (*hook)(int frame));

/* Called once each frame's packet has reached the GS, before the swap shows it, with the frame's
   number and the page of the buffer it went to: more can be drawn over it there. */
void scene2dSetDrawnHook(void (*hook)(int frame, unsigned int fbp));

/* Draws and shows the scene for a few frames, printing the sprite's position each frame, then
   leaves the last frame on the screen for a while. */
void scene2dRun(void);

#endif
