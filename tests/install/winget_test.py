#!/usr/bin/python3
"""The winget manifests that scripts/dist writes into dist/winget/.

usage: winget_test.py DIST VERSION

They must parse as YAML, start with their schema's header comment and carry
every field winget's 1.6.0 schema requires, and those winget-pkgs asks for,
with values of the right form, every URL https; each installer's fields are
as the table below says its installer takes them; their hashes must be those
of the files in dist/ (and of SHA256SUMS); their Installed-apps entries must
be what the installers wrote under Wine, as the install tests saved it
(VOLTIPHON_INSTALLED_APPS). winget.py must refuse a release URL that is not
https. Needs python3-yaml.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

SKIP = 77
ID = "Voltiphon.Voltiphon"
# Two to eight dot-separated parts of up to 32 characters, none of \/:*?"<>| or space.
ID_FORM = r'[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}'
GUID = r"\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}"

REQUIRED = {
    "version": ("PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"),
    "defaultLocale": ("PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PublisherUrl",
                      "PackageName", "PackageUrl", "License", "LicenseUrl", "ShortDescription", "ReleaseNotesUrl",
                      "ManifestType", "ManifestVersion"),
    "installer": ("PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"),
}
FILES = {"version": f"{ID}.yaml", "defaultLocale": f"{ID}.locale.en-US.yaml",
         "installer": f"{ID}.installer.yaml"}
# Per installer type: the file, the saved Installed-apps entry, and fields as
# the installer takes them. NSIS knows only an upper-case /S; an upgrade of the
# per-user setup must not uninstall first, which would lose the user's
# Startup choice and the folder given with /D=.
INSTALLERS = {
    "nullsoft": ("voltiphon-{v}-setup.exe", "nullsoft.json",
                 {"Scope": "user", "UpgradeBehavior": "install", "ProductCode": "Voltiphon",
                  "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S"}}),
    "wix": ("voltiphon-{v}-x64.msi", "wix.json",
            {"Scope": "machine", "UpgradeBehavior": "install",
             "InstallerSwitches": {"Silent": "/quiet /norestart", "SilentWithProgress": "/passive /norestart"}}),
}
LOCALE_URLS = ("PublisherUrl", "PackageUrl", "LicenseUrl", "ReleaseNotesUrl")
# Release URLs winget.py must refuse, each with a clear message.
REFUSED_URLS = ["file:///srv/releases/1.0", "http://example.invalid/releases/1.0", "ftp://example.invalid/r",
                "https://", "https://example.invalid/r?x=1"]
ANY_PRODUCT_CODE = "{00000000-0000-0000-0000-000000000000}"
WINGET_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "windows", "winget.py")

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest().upper()


def main():
    dist, version = sys.argv[1:3]
    folder = os.path.join(dist, "winget")
    if not all(os.path.isfile(os.path.join(folder, f)) for f in FILES.values()):
        print(f"SKIPPED: no manifests in {folder} (scripts/dist writes them)")
        sys.exit(SKIP)
    sums = {}
    if os.path.isfile(os.path.join(dist, "SHA256SUMS")):
        for line in open(os.path.join(dist, "SHA256SUMS")):
            digest, name = line.split()
            sums[name.lstrip("*")] = digest.upper()

    manifests = {}
    for kind, name in FILES.items():
        try:
            manifests[kind] = yaml.safe_load(open(os.path.join(folder, name)))
        except yaml.YAMLError as error:
            check(False, f"{name} parses as YAML: {error}")
            continue
        m = manifests[kind]
        first = open(os.path.join(folder, name)).readline().rstrip("\n")
        check(first == f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.6.0.schema.json",
              f"{name} starts with its schema's header ({first!r})")
        missing = [field for field in REQUIRED[kind] if field not in m]
        check(not missing, f"{name} has every required field (missing: {missing})")
        check(m.get("ManifestType") == kind and m.get("ManifestVersion") == "1.6.0",
              f"{name} is a {kind} manifest, version 1.6.0")
        check(isinstance(m.get("PackageIdentifier"), str) and re.fullmatch(ID_FORM, m["PackageIdentifier"]),
              f"{name} PackageIdentifier {m.get('PackageIdentifier')!r}")
        check(m.get("PackageVersion") == version, f"{name} PackageVersion {m.get('PackageVersion')!r}")
    if len(manifests) < 3:
        sys.exit(1)
    check(len({m["PackageIdentifier"] for m in manifests.values()}) == 1, "one PackageIdentifier in all three")
    check(manifests["version"]["DefaultLocale"] == manifests["defaultLocale"]["PackageLocale"] == "en-US",
          "the default locale is en-US, and it is the locale manifest's")
    locale = manifests["defaultLocale"]
    check(locale["License"] == "MIT", f"License {locale['License']!r}")
    check(isinstance(locale["ShortDescription"], str) and 3 <= len(locale["ShortDescription"]) <= 256,
          f"ShortDescription {locale['ShortDescription']!r}")
    for field in LOCALE_URLS:
        check(re.fullmatch(r"https://[^\s/]+(/\S*)?", str(locale.get(field))) is not None,
              f"{field} {locale.get(field)!r}")
    licence = os.path.join(dist, "LICENSE.txt")
    check(os.path.isfile(licence) and sums.get("LICENSE.txt") == sha256(licence),
          "dist/ publishes LICENSE.txt, and SHA256SUMS has it")

    installers = manifests["installer"]["Installers"]
    check(sorted(i.get("InstallerType") for i in installers) == sorted(INSTALLERS),
          f"one installer of each type {[i.get('InstallerType') for i in installers]}")
    saved_all = True
    for installer in installers:
        kind = installer.get("InstallerType")
        if kind not in INSTALLERS:
            continue
        file_name, saved_name, fields = INSTALLERS[kind]
        file_name = file_name.format(v=version)
        path = os.path.join(dist, file_name)
        for field in ("Architecture", "InstallerType", "InstallerUrl", "InstallerSha256"):
            check(field in installer, f"{kind}: {field} given")
        check(installer.get("Architecture") == "x64", f"{kind}: Architecture {installer.get('Architecture')!r}")
        for field, want in fields.items():
            check(installer.get(field) == want, f"{kind}: {field} {installer.get(field)!r}")
        url = str(installer.get("InstallerUrl"))
        check(re.fullmatch(r"https://[^\s/]+/\S*", url) is not None and url.endswith("/" + file_name),
              f"{kind}: InstallerUrl {url}")
        # Published where the downloads are: LICENSE.txt is one of them.
        check(locale.get("LicenseUrl") == url[:-len(file_name)] + "LICENSE.txt",
              f"{kind}: LicenseUrl {locale.get('LicenseUrl')!r} is the LICENSE.txt beside it")
        digest = str(installer.get("InstallerSha256"))
        check(re.fullmatch(r"[0-9A-F]{64}", digest) is not None, f"{kind}: InstallerSha256 is upper-case hex")
        actual = sha256(path) if os.path.isfile(path) else None
        check(digest == actual, f"{kind}: InstallerSha256 is the hash of dist/{file_name}")
        check(sums.get(file_name) == digest, f"{kind}: and the one in SHA256SUMS")
        entries = installer.get("AppsAndFeaturesEntries") or [{}]
        entry = entries[0]
        if kind == "wix":
            check(re.fullmatch(GUID, str(installer.get("ProductCode"))) is not None,
                  f"wix: ProductCode {installer.get('ProductCode')!r}")
        saved = os.path.join(os.environ.get("VOLTIPHON_INSTALLED_APPS", ""), saved_name)
        if not os.path.isfile(saved):
            print(f"      ({kind}: no record of what the installer wrote: {saved})")
            saved_all = False
            continue
        check(entry.get("ProductCode") == installer.get("ProductCode"), f"{kind}: the entry's ProductCode too")
        wrote = json.load(open(saved))
        for field, value in wrote.items():
            check(entry.get(field) == value, f"{kind}: {field} {entry.get(field)!r}, the installer wrote {value!r}")

    with tempfile.TemporaryDirectory() as empty:
        for url in REFUSED_URLS:
            run = subprocess.run([sys.executable, WINGET_PY, empty, version, ANY_PRODUCT_CODE],
                                 env=dict(os.environ, VOLTIPHON_RELEASE_URL=url), capture_output=True, text=True)
            check(run.returncode != 0 and "VOLTIPHON_RELEASE_URL must be an https:// address" in run.stderr
                  and not os.listdir(empty), f"winget.py refuses {url!r} ({run.stderr.strip()!r})")

    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failed checks")
    if failures:
        sys.exit(1)
    if not saved_all:
        print("SKIPPED: the install tests did not run, so what the installers write was not compared")
        sys.exit(SKIP)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    main()
