#!/usr/bin/python3
"""Writes the winget manifests of a release (the multi-file form: version,
default locale, installer) for both Windows installers found in DIST.

usage: winget.py DIST VERSION MSI_PRODUCT_CODE

The download addresses are the release's base URL followed by the file
names, its notes the base URL itself, its licence LICENSE.txt beside the
downloads; the publisher's and package's pages are the project's URL (all
https, release_urls.py). What each installer writes in Installed apps is
stated here as the installers write it: packaging/windows/voltiphon.nsi and
voltiphon.wxs; the per-user setup's ProductCode is the name of its
uninstall key."""
import hashlib
import os
import re
import sys

from release_urls import project_url, release_url

IDENTIFIER = "Voltiphon.Voltiphon"
MANIFEST_VERSION = "1.6.0"
PUBLISHER = "the Voltiphon developers"
UPGRADE_CODE = "{64E2DAB9-1D9A-4A49-9179-1D64ABF5E3E0}"
SETUP_PRODUCT_CODE = "Voltiphon"  # voltiphon.nsi's UNINSTALL_KEY


def quoted(value):
    """A YAML scalar that stays a string whatever it holds ({, :, #, 1.0)."""
    return "'" + str(value).replace("'", "''") + "'"


def lines(mapping, indent=""):
    """Block YAML of nested dicts and lists of dicts, strings quoted."""
    out = []
    for key, value in mapping.items():
        if isinstance(value, dict):
            out += [f"{indent}{key}:"] + lines(value, indent + "  ")
        elif isinstance(value, list):
            out.append(f"{indent}{key}:")
            for item in value:
                item_lines = lines(item, indent + "  ")
                out += [indent + "- " + item_lines[0][len(indent) + 2:]] + item_lines[1:]
        else:
            out.append(f"{indent}{key}: {quoted(value)}")
    return out


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest().upper()


def main():
    dist, version, product_code = sys.argv[1:4]
    if not re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", product_code):
        sys.exit(f"not a product code: {product_code!r} (the windows build's cache has it)")
    base, home = release_url(version), project_url()
    setup, msi = f"voltiphon-{version}-setup.exe", f"voltiphon-{version}-x64.msi"
    entry = {"DisplayName": "Voltiphon", "Publisher": PUBLISHER, "DisplayVersion": version}
    installers = [
        {"Architecture": "x64", "InstallerType": "nullsoft", "Scope": "user",
         "InstallerUrl": f"{base}/{setup}", "InstallerSha256": sha256(os.path.join(dist, setup)),
         "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S"},
         "UpgradeBehavior": "install", "ProductCode": SETUP_PRODUCT_CODE,
         "AppsAndFeaturesEntries": [dict(entry, ProductCode=SETUP_PRODUCT_CODE)]},
        {"Architecture": "x64", "InstallerType": "wix", "Scope": "machine",
         "InstallerUrl": f"{base}/{msi}", "InstallerSha256": sha256(os.path.join(dist, msi)),
         "InstallerSwitches": {"Silent": "/quiet /norestart", "SilentWithProgress": "/passive /norestart"},
         "UpgradeBehavior": "install", "ProductCode": product_code,
         "AppsAndFeaturesEntries": [dict(entry, ProductCode=product_code, UpgradeCode=UPGRADE_CODE)]},
    ]
    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    manifests = {
        f"{IDENTIFIER}.yaml": dict(common, DefaultLocale="en-US", ManifestType="version"),
        f"{IDENTIFIER}.locale.en-US.yaml": dict(
            common, PackageLocale="en-US", Publisher=PUBLISHER, PublisherUrl=home, PackageName="Voltiphon",
            PackageUrl=home, License="MIT", LicenseUrl=f"{base}/LICENSE.txt", ReleaseNotesUrl=base,
            ShortDescription="Tells you by voice how your laptop's battery is doing.",
            Description="A small background program that speaks when line power comes or goes, when the "
                        "battery's charge status changes and when the charge reaches 100, 75, 50, 25 or 15 "
                        "per cent. It has no window and no settings.",
            ManifestType="defaultLocale"),
        f"{IDENTIFIER}.installer.yaml": dict(common, Installers=installers, ManifestType="installer"),
    }
    out = os.path.join(dist, "winget")
    os.makedirs(out, exist_ok=True)
    for name, manifest in manifests.items():
        manifest["ManifestVersion"] = MANIFEST_VERSION
        # The schema's address, which editors and the winget-pkgs checks read.
        header = (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest."
                  f"{manifest['ManifestType']}.{MANIFEST_VERSION}.schema.json")
        with open(os.path.join(out, name), "w") as f:
            f.write("\n".join([header, ""] + lines(manifest)) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[4])
    main()
