// Screen pictures: a PNG named by the record's ImageName, decoded into the background or draw frame.
#pragma once

struct Works;

// Loads "<ImageName>.png" from the picture directory into the background frame (toBackground
// non-zero) or into the draw frame and presents it. Failures are logged and leave the frame as it was.
// The picture is decoded first and copied under the drawing lock (which the caller may hold). A
// name holding '/' or ".." is refused.
void getPng(Works* works, int toBackground);

// Names the picture in ImageName and loads it into the background frame, then restores the draw
// frame from it (fbSetBack), under the drawing lock; without a screen only the name is set.
void LoadBackgroundPicture(Works* works, const char* name);

// The directory the pictures are read from; "" (the default) is the working directory, as on the board.
void SetPictureDirectory(const char* dir);
const char* PictureDirectory();
