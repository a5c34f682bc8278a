"""scripts/package_layout.py: the package's layout as the Python tests and benches read it.
The launcher assembles its separator text at run time, so that its own image never holds
it; these scripts look for the text in packages, or make broken ones around it."""

# What begins the 256-byte separator block between the image and the payload.
SEPARATOR = b"\\lzh\\self\\extract\\\x00"
# The separator block; the payload follows it.
SEPARATOR_BLOCK_SIZE = 256


def payload_of(package_path):
    """What follows the separator block of the package file: its payload (for a folder
    package, the extractor and its archive). The image never holds the text, so its first
    appearance begins the block."""
    with open(package_path, "rb") as f:
        data = f.read()
    return data[data.index(SEPARATOR) + SEPARATOR_BLOCK_SIZE:]
