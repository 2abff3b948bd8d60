# Intune Win32 app detection script: the "app" counts as installed when disk 0 carries the latest
# firmware revision. Intune reads "detected" from exit code 0 with something on standard output.
$cli = Join-Path $env:ProgramFiles 'Upgrade FW Info Tools\BrenlowCli.exe'
& $cli check | Out-Null
if ($LASTEXITCODE -eq 0) {
    Write-Output 'Latest disk firmware revision'
    exit 0
}
exit 1
