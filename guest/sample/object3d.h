/* The sample's 3D object: a cube turning a step each frame, drawn the way the game draws its 3D
   work: a VIF1 DMA chain loads VU1's program (once), the frame's packet, matrix and model, and
   starts the program, which transforms the vertices and XGKICKs the triangles to the GS. */
#ifndef SAMPLE_OBJECT3D_H
#define SAMPLE_OBJECT3D_H

/* Draws the cube at the turn of `frame` into the frame buffer at page `fbp` (320 pixels wide),
   over the lower right of the 2D scene, and prints where its first vertex went. */
void object3dDraw(int frame, unsigned int fbp);

#endif
