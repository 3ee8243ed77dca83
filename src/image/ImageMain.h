// ravlon-image: scans a container image without a daemon. It unpacks the files the shipped
// plug-ins read into a private temporary tree (Unpack.h), runs ravlon beside it on that tree
// (RAVLON_ROOT, with the image's identity for the System row), and removes the tree.
//
//     ravlon-image [-t TAG] [--max-bytes N] [--max-files N] [-v] IMAGE [RAVLON-OPTION...]
//
// IMAGE is an OCI image layout folder, an OCI archive or a docker-save / podman-save tarball;
// the words after it go to ravlon as they are (-o FILE, -c FILE, -m, -p, -l LEVEL). The tree
// goes into $TMPDIR, else /tmp.
//
// Exit codes: ravlon's when it ran; 3 when the image is refused or cannot be read, or the
// command line is wrong, with one message on standard error.
#pragma once

namespace Image {

const int ExitRefused = 3;

int imageMain(int argc, char** argv);

}  // namespace Image
