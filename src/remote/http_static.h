// The remote port's plain HTTP answers: the browser client's static files, read from the client directory, and 404 for everything else.
#pragma once

#include <string>

// The client directory as the board names it; BoardPath gives its place under the board root.
constexpr const char* kClientDirectory = "/opt/Vexmor/www";
// The largest file served; a bigger one is answered with 404.
constexpr size_t kStaticFileMax = 1 << 20;

// The file name inside the client directory that a request target asks for, in *name: "/" is
// "index.html"; the query and fragment are cut off, %XX is decoded once. Each part between
// slashes must be letters, digits, '-', '_' and '.', and must not begin with '.'; anything else
// (.., encoded %2e%2e, "//", backslashes, NUL, controls, a target not beginning with '/',
// over-long names) is refused: false.
bool StaticFileName(const char* target, std::string* name);

// The content type for a file name, by its extension; "application/octet-stream" for others.
const char* StaticContentType(const std::string& name);

// The whole answer (status line, headers, body) to "GET target" for the files below dir: 200
// with the file when the target names a regular file that really lies inside dir (symbolic
// links leading out are refused), else 404. *status is the status code.
std::string StaticAnswer(const std::string& dir, const char* target, int* status);
