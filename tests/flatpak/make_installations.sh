#!/bin/sh
# Builds a small Flatpak repository offline with flatpak's own tools and installs from it into
# a system installation (<out>/root/var/lib/flatpak) and the installation of the user alice
# (<out>/root/home/alice/.local/share/flatpak), then records what `flatpak list` says of each.
# Usage: make_installations.sh <out>
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/build" "$out/triggers" "$out/config" "$out/home" "$out/root/etc"
printf 'alice:x:1000:1000::/home/alice:/bin/sh\n' > "$out/root/etc/passwd"
# Everything flatpak touches stays below <out>; no trigger runs (they need a sandbox).
export FLATPAK_SYSTEM_DIR="$out/root/var/lib/flatpak"
export FLATPAK_USER_DIR="$out/root/home/alice/.local/share/flatpak"
export FLATPAK_TRIGGERSDIR="$out/triggers" FLATPAK_CONFIG_DIR="$out/config" HOME="$out/home"
export XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache"
repo="$out/repo"
cd "$out/build"

# A runtime without AppStream metadata, in two branches.
for branch in 1 2; do
    mkdir -p "rt$branch/files" "rt$branch/usr"
    printf '[Runtime]\nname=org.test.Platform\nruntime=org.test.Platform/%s/%s\n' \
        "$(flatpak --default-arch)" "$branch" > "rt$branch/metadata"
    echo "runtime $branch" > "rt$branch/files/release"
    cp "rt$branch/files/release" "rt$branch/usr/release"
    flatpak build-export --runtime "$repo" "rt$branch" "$branch" >/dev/null
done
flatpak remote-add --system --no-gpg-verify test "file://$repo"
flatpak remote-add --user --no-gpg-verify test-user "file://$repo"
flatpak install -y --noninteractive --system --no-deps --no-related test \
    org.test.Platform//1 org.test.Platform//2 >/dev/null

# Applications on that runtime: one with AppStream metadata (a translated name, two releases,
# markup in the summary), one without, one in the user's installation only.
app() {  # id branch [appstream-xml]
    dir="app-$1-$2"
    flatpak build-init "$dir" "$1" org.test.Platform org.test.Platform 1 >/dev/null
    mkdir -p "$dir/files/bin"
    printf '#!/bin/sh\necho %s\n' "$1" > "$dir/files/bin/run"
    chmod +x "$dir/files/bin/run"
    if [ $# -gt 2 ]; then
        mkdir -p "$dir/files/share/app-info/xmls"
        printf '%s\n' "$3" | gzip -c > "$dir/files/share/app-info/xmls/$1.xml.gz"
    fi
    flatpak build-finish --command=run "$dir" >/dev/null
    flatpak build-export "$repo" "$dir" "$2" >/dev/null
}
app org.test.Hello stable '<?xml version="1.0" encoding="UTF-8"?>
<components version="0.14" origin="test">
  <component type="desktop-application">
    <id>org.test.Hello</id>
    <name>Hello World</name>
    <name xml:lang="de">Hallo Welt</name>
    <summary>Says hello &amp; waves – in “UTF-8”</summary>
    <project_license>GPL-3.0-or-later AND MIT</project_license>
    <releases><release version="2.1.0" date="2024-01-01"/><release version="2.0" date="2023-01-01"/></releases>
  </component>
</components>'
app org.test.Hello beta '<?xml version="1.0" encoding="UTF-8"?>
<components version="0.14" origin="test">
  <component type="desktop-application">
    <id>org.test.Hello</id>
    <name>Hello World (beta)</name>
    <summary>Beta</summary>
    <releases><release version="3.0~beta1" date="2024-06-01"/></releases>
  </component>
</components>'
app org.test.Bare stable
app org.test.Mine stable '<?xml version="1.0" encoding="UTF-8"?>
<components version="0.14" origin="test">
  <component type="desktop-application">
    <id>org.test.Mine</id>
    <name>Mine</name>
    <summary>Only alice has it</summary>
    <project_license>LicenseRef-proprietary</project_license>
    <releases><release version="0.1" date="2022-02-02"/></releases>
  </component>
</components>'

flatpak install -y --noninteractive --system --no-deps --no-related test \
    org.test.Hello//stable org.test.Hello//beta org.test.Bare//stable >/dev/null
flatpak install -y --noninteractive --user --no-deps --no-related test-user \
    org.test.Platform//1 org.test.Mine//stable >/dev/null

columns=application,branch,arch,origin,active:f,size,name,version,description,runtime,ref,installation
for installation in system user; do
    for kind in app runtime; do
        flatpak list --$installation --$kind --all --columns="$columns" > "$out/$installation-$kind.tsv"
    done
done
