// Intentionally empty: the shared library is made of the folders' static libraries.
