# The release of the library this binding belongs to (CMake's project
# version; the wheel script writes it again from the build).
__version__ = "3.3.0"
