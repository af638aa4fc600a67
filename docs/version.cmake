# Copies a page, putting the build's version in place of the marker
# (spelled in pieces so that CMake does not substitute it here).
set(at "@")
file(READ ${IN} text)
string(REPLACE "${at}VERSION${at}" "${VERSION}" text "${text}")
file(WRITE ${OUT} "${text}")
