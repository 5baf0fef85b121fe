"""The base URL of a release's downloads, which the winget manifests and the
MSI's Installed-apps links point to: VOLTIPHON_RELEASE_URL from the
environment (whoever publishes the release gives it), else a placeholder.
Only https is accepted: a winget user's download, and a link in Installed
apps, must not be open to anyone on the way."""
import os
import re
import sys


def release_url(version):
    url = os.environ.get("VOLTIPHON_RELEASE_URL") or f"https://example.invalid/voltiphon/releases/{version}"
    if not re.fullmatch(r"https://[^/\s?#@]+(/[^\s?#]*)?", url):
        sys.exit(f"VOLTIPHON_RELEASE_URL must be an https:// address with no query or fragment, not {url!r}")
    return url.rstrip("/")
