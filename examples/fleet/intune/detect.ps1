# Intune Win32 app detection script: the "app" counts as installed when disk 0 carries the latest
# firmware revision, or when the upgraded firmware awaits the restart (check exits 3010: the upgrade
# is done and is never run again before the restart). Intune reads "detected" from exit code 0 with
# something on standard output.
$cli = Join-Path $env:ProgramFiles 'Upgrade FW Info Tools\BrenlowCli.exe'
& $cli check | Out-Null
if ($LASTEXITCODE -eq 0 -or $LASTEXITCODE -eq 3010) {
    Write-Output 'Latest disk firmware revision'
    exit 0
}
exit 1
