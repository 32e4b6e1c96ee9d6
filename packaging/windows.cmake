# Install rules and packages of the Windows build (filled in below).
install(TARGETS klt50-programmer klt50-image DESTINATION .)
